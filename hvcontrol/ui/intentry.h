// Whole numbers typed into the dialogs' edit fields, converted as the form toolkit does.
#pragma once

#include <QString>
#include <optional>

namespace hvcontrol {

// The text as a whole number (decimal, optional sign, blanks around it allowed); when it is none, shows the
// toolkit's conversion error "'<text>' is not a valid integer value." and returns nothing.
std::optional<long long> readInteger(const QString &text);

}  // namespace hvcontrol
