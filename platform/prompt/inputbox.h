// The input box and the file dialog of the Qt prompt, built apart so that they can be checked without the
// prompt's modal call.
#pragma once

#include "prompt.h"

#include <QFileDialog>
#include <QInputDialog>
#include <memory>

namespace platform {

// The input box of a request, sized to show its whole caption and prompt (not shown yet).
std::unique_ptr<QInputDialog> makeInputDialog(const InputRequest &request);
// The file dialog of a request (not shown yet): open or save, its filters, the folder and suggested name,
// and the default suffix.
std::unique_ptr<QFileDialog> makeFileDialog(const FileRequest &request);

}  // namespace platform
