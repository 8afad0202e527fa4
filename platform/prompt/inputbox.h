// The input box of the Qt prompt, built apart so that its size can be checked without showing it modally.
#pragma once

#include "prompt.h"

#include <QInputDialog>
#include <memory>

namespace platform {

// The input box of a request, sized to show its whole caption and prompt (not shown yet).
std::unique_ptr<QInputDialog> makeInputDialog(const InputRequest &request);

}  // namespace platform
