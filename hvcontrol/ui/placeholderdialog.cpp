// Common form of the dialogs while their full versions are being written.
#include "placeholderdialog.h"

namespace hvcontrol {

PlaceholderDialog::PlaceholderDialog(const QString &objectName, const QString &caption, int scrPair, QWidget *parent)
    : ServiceDialog(objectName, caption, scrPair, parent)
{
    buildPlaceholderForm();
}

}  // namespace hvcontrol
