// The program's forms: creation order and singletons.
#include "winmain.h"

#include "bitrate.h"
#include "canhw.h"
#include "color.h"
#include "cratebox.h"
#include "identcfg.h"
#include "idtnmt.h"
#include "infobox.h"
#include "modtemp.h"
#include "ovrahvm.h"
#include "progressform.h"
#include "systemcrate.h"

#include "service/adcspscommongnd.h"
#include "service/bounds.h"
#include "service/cfgwxk.h"
#include "service/chnstatctrl.h"
#include "service/confighvm.h"
#include "service/flashallzxr.h"
#include "service/flashallzxt.h"
#include "service/flashjqb.h"
#include "service/flashzxr.h"
#include "service/flashzxt.h"
#include "service/groupstatmask.h"
#include "service/hwcvlimit.h"
#include "service/initordsk.h"
#include "service/modstatctrl.h"
#include "service/mongroup.h"
#include "service/polswitch.h"
#include "service/setgroup.h"
#include "service/statgroup.h"
#include "service/supply.h"
#include "service/trpgroup.h"
#include "service/usrnomdefn.h"
#include "windows/hvviset16ch.h"
#include "windows/hvviset8ch.h"
#include "windows/hvviset8chf.h"
#include "windows/hvvset16ch.h"
#include "windows/hvvset16chflt.h"
#include "windows/hvvset2chhp.h"
#include "windows/hvvset2chstd.h"
#include "windows/hvvset8ch.h"
#include "windows/hvvset8chm.h"
#include "windows/vmecanhviset12ch.h"

#include "access/ccommunication.h"
#include "access/services.h"

#include "platform/support/termination.h"

#include <QTextStream>
#include <QTimer>
#include <functional>

namespace hvcontrol {

namespace {

// Pairs the creation of a form with the reset of its global pointer; the function objects let
// forms of different classes share one list.
struct FormStep {
    std::function<QWidget *()> create;
    std::function<void()> clear;
};

// Both functions hold a reference to the global itself, not its value. A list built later by
// another formSteps call therefore acts on the same globals, which destroyForms relies on.
template <class T>
FormStep step(T *&global)
{
    return {[&global]() -> QWidget * {
                // The global is set only after the constructor has returned, so a form cannot
                // reach itself through it while it is being built. With a null parent no Qt object
                // owns the form; it lives until destroyForms deletes it.
                global = new T(nullptr);
                return global;
            },
            [&global] { global = nullptr; }};
}

// The position in this list is also the form's index in the vector from createForms. HVMainForm
// must stay first: WinMain shows the front form and destroyForms looks there for the main window.
std::vector<FormStep> formSteps()
{
    return {step(HVMainForm),      step(CAN_HW_Dialog),   step(Aboutbox),        step(HV638xxx),
            step(Supplies),        step(HV639xxx),        step(Config),          step(HWLim),
            step(ZXRflash),        step(FlashAllZXRs),    step(HV650xxx),        step(CrateContr),
            step(CrateWin),        step(JQBflash),        step(HV613xxx),        step(IDCfg),
            step(PForm),           step(BtrForm),         step(HV720xxx),        step(HV736xxx),
            step(CfgNIM),          step(HV658xxx),        step(DBTNMT),          step(TempForm),
            step(ColorForm),       step(HV639xx3),        step(GroupStatusMask), step(GroupStatusMask),
            step(HV690xxx),        step(HV638xxxf),       step(PrfDlg),          step(ChnStatCtrlInfo),
            step(ModStatCtrlInfo), step(ZXTFlash),        step(ExgPolSwitch),    step(FlashAllZXTs),
            step(SetGrp),          step(StatGrp),         step(MonGrp),          step(BoundForm),
            step(userDefinition),  step(TrpGrp),          step(ADCSPS)};
}

}  // namespace

// Forms are built in list order, so a constructor that uses another form's global needs that form
// earlier in the list. The caller owns the result and hands it to destroyForms.
std::vector<QWidget *> createForms()
{
    std::vector<QWidget *> forms;
    for (const FormStep &s : formSteps())
        forms.push_back(s.create());
    return forms;
}

void destroyForms(std::vector<QWidget *> &forms)
{
    // The main window goes last but its module list first: the list's objects reach the windows.
    if (!forms.empty())
        if (auto *main = qobject_cast<THVMainForm *>(forms.front()))
            main->setModuleList(nullptr);
    // Each global is cleared as its form goes, so that later destructors never reach a deleted form.
    const std::vector<FormStep> steps = formSteps();
    // Counts down in reverse order of creation without the unsigned index passing below zero:
    // three forms give 2, 1, 0.
    for (size_t i = forms.size(); i-- > 0;) {
        delete forms[i];
        if (i < steps.size())
            steps[i].clear();
    }
    forms.clear();
    // Also resets the globals of steps that have no form in the vector, for instance when it came
    // in empty.
    for (const FormStep &s : steps)
        s.clear();
}

// HVMainForm is tested when the handler runs, not when it is installed, so a termination without a
// main window still leaves the event loop.
void installTermination()
{
    platform::installTerminationHandler([] {
        if (HVMainForm)
            HVMainForm->EndWithoutQuestions();
        else
            QCoreApplication::exit(0);
    });
}

namespace {

void reportModules()
{
    if (!HVMainForm)
        return;
    if (startupWaiting()) {
        // Tries again every 100 ms until startup is no longer waiting. HVMainForm is the timer's
        // context object, so Qt drops the call if the form is deleted first.
        QTimer::singleShot(100, HVMainForm, &reportModules);
        return;
    }
    QTextStream out(stdout);
    // The list is tested on each turn; without one nothing is printed and the program still ends
    // below.
    for (int i = 0; HVMainForm->moduleList() && i < HVMainForm->moduleList()->count(); ++i)
        out << "module: " << HVMainForm->moduleList()->entry(i).name << '\n';
    out.flush();
    HVMainForm->EndWithoutQuestions();
}

}  // namespace

void scheduleModuleReport()
{
    // Off unless the variable holds a time: the script tests read which modules a run found.
    const int ms = qEnvironmentVariableIntValue("OVRA_TEST_REPORT_MODULES_MS");
    if (ms > 0)
        QTimer::singleShot(ms, HVMainForm, &reportModules);
}

}  // namespace hvcontrol

int WinMain(QApplication &app)
{
    app.setApplicationName(QStringLiteral("ovradesk"));
    app.setApplicationDisplayName(QStringLiteral("ovradesk"));
    // Module windows may stay open: the program ends when the main window closes.
    app.setQuitOnLastWindowClosed(false);
    // The forms come before the module report, which needs HVMainForm as its timer context.
    std::vector<QWidget *> forms = hvcontrol::createForms();
    hvcontrol::installTermination();
    hvcontrol::scheduleModuleReport();
    forms.front()->show();
    const int rc = app.exec();
    hvcontrol::destroyForms(forms);
    // Deleted after the forms, so the object still exists while their destructors run.
    delete hvcontrol::access::Communication;
    hvcontrol::access::Communication = nullptr;
    return rc == 0 ? 0 : rc;
}
