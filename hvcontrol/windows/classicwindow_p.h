// Private part of the classic window base: what its source files share beyond the class.
#pragma once

#include <QString>

class QToolButton;

namespace hvcontrol {

// A tool button's hint text; it shows as the tool tip only while the button's hint is shown (the PWM
// button's only after the calibration word), but a later change of the text is kept either way.
void setHint(QToolButton *b, const QString &text);

}  // namespace hvcontrol
