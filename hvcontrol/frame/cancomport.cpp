// The main window's view of the access layer's module list.
#include "cancomport.h"

#include "access/cancom.h"
#include "access/mod24f.h"
#include "access/modul16std.h"
#include "access/modul244shp.h"
#include "access/modul24shp.h"
#include "access/modul8std.h"
#include "access/modulio.h"
#include "access/nim2hp.h"
#include "access/nim2std.h"

#include <iterator>

namespace hvcontrol {

namespace {

using access::TCANComunicator;

// Calls visit(family, module) for the first module pointer set in the entry, in the order in which they are
// looked at when more than one were set; nothing without one.
template <typename Visit>
void visitFirstModule(const TCANComunicator::ModList &e, Visit &&visit)
{
    if (e.Modul8Std)
        visit(ModuleFamily::Modul8Std, e.Modul8Std);
    else if (e.Modul16Std)
        visit(ModuleFamily::Modul16Std, e.Modul16Std);
    else if (e.Modul24SHP)
        visit(ModuleFamily::Modul24SHP, e.Modul24SHP);
    else if (e.Modul244SHP)
        visit(ModuleFamily::Modul244SHP, e.Modul244SHP);
    else if (e.Mod24f)
        visit(ModuleFamily::Mod24f, e.Mod24f);
    else if (e.ModulIOStd)
        visit(ModuleFamily::ModulIOStd, e.ModulIOStd);
    else if (e.NIM2Std)
        visit(ModuleFamily::NIM2Std, e.NIM2Std);
    else if (e.NIM2HP)
        visit(ModuleFamily::NIM2HP, e.NIM2HP);
}

class CanComPort : public ModuleListPort {
public:
    CanComPort() : m_list(std::make_unique<TCANComunicator>()) {}

    TCANComunicator *list() const override { return m_list.get(); }
    int count() const override { return static_cast<int>(m_list->Modules.size()); }

    ModuleEntryInfo entry(int index) const override
    {
        const TCANComunicator::ModList *e = at(index);
        ModuleEntryInfo info;
        if (!e)
            return info;
        info.name = e->Name;
        info.selected = e->Selected != 0;
        info.highlighted = e->Highlighted != 0;
        info.deviceClass = e->deviceClass;
        visitFirstModule(*e, [&](ModuleFamily family, auto *module) {
            info.family = family;
            info.object = module;
        });
        if (const access::CommandObject *o = e->object()) {
            info.idWord = o->moduleIdentifier();
            info.deviceClass = o->GetDeviceClass();
        }
        return info;
    }

    void setSelected(int index, bool selected) override
    {
        if (auto *e = at(index))
            e->Selected = selected ? 1 : 0;
    }
    void setHighlighted(int index, bool highlighted) override
    {
        if (auto *e = at(index))
            e->Highlighted = highlighted ? 1 : 0;
    }
    bool busy() const override { return m_list->Busy != 0; }
    bool scanLogOn() override { return m_list->ScanLogOn(); }

    uint16_t readStatus(int index) override
    {
        auto *e = at(index);
        if (!e)
            return 0;
        uint16_t status = 0;
        visitFirstModule(*e, [&](ModuleFamily, auto *module) { status = module->GetGeneralStatus(); });
        return status;
    }

    uint16_t keptStatus(int index) const override
    {
        const auto *e = at(index);
        if (!e)
            return 0;
        if (e->Mod24f)
            return e->Mod24f->cachedModuleStatus();
        const access::CommandObject *o = e->object();
        return o ? o->GetCachedStatus() : 0;
    }

    QString readRelease(int index) override
    {
        auto *e = at(index);
        if (!e || !e->Modul16Std)
            return QString();
        return QString::fromLatin1(e->Modul16Std->GetDeviceInfo().release);
    }

    void readDeviceInfo(int index) override
    {
        if (auto *e = at(index); e && e->Mod24f)
            e->Mod24f->GetDeviceInfo();
    }

    void switchOff(int index) override
    {
        auto *e = at(index);
        if (!e)
            return;
        if (e->Modul16Std) e->Modul16Std->SetChannelOnMask(0);
        else if (e->ModulIOStd) e->ModulIOStd->SetChannelOnMask(0);
        else if (e->Modul24SHP) e->Modul24SHP->SetChannelOnMask(0);
        else if (e->Modul8Std) e->Modul8Std->SetChannelOnMask(0);
        else if (e->Modul244SHP) e->Modul244SHP->SetChannelOnMask(0);
        else if (e->Mod24f) e->Mod24f->SetChannelOnMask(0);
        else if (e->NIM2Std) {
            for (uint8_t ch : {1, 2}) {
                e->NIM2Std->SetChannel(ch);
                e->NIM2Std->SetVoltage(access::HVValue{});
                e->NIM2Std->StartVoltageChange();
            }
        } else if (e->NIM2HP) {
            for (uint8_t ch : {1, 2}) {
                e->NIM2HP->SetChannel(ch);
                e->NIM2HP->SetVoltage(access::HVValueExp{});
                e->NIM2HP->StartVoltageChange();
            }
        }
    }

private:
    TCANComunicator::ModList *at(int index) const
    {
        if (index < 0 || index >= count())
            return nullptr;
        return *std::next(m_list->Modules.begin(), index);
    }

    std::unique_ptr<TCANComunicator> m_list;
};

}  // namespace

std::unique_ptr<ModuleListPort> createCanComPort() { return std::make_unique<CanComPort>(); }

}  // namespace hvcontrol
