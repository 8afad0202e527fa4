// A form that is handed the module list (the frame owns it; the form never does).
#pragma once

#include "ui/accessfwd.h"

namespace hvcontrol {

class ModuleListUser {
public:
    // The list the frame hands over when it opens the form; null before and after the list exists.
    void SetModuleList(TCANComunicator *list) { m_moduleList = list; }
    TCANComunicator *moduleList() const { return m_moduleList; }

private:
    TCANComunicator *m_moduleList = nullptr;
};

}  // namespace hvcontrol
