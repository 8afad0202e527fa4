// The main window's view of the access layer's module list; what differs per family comes from its row.
#include "cancomport.h"

#include "access/cancom.h"

#include <iterator>

namespace hvcontrol {

namespace {

using access::CommandObject;
using access::TCANComunicator;

// Presents a TCANComunicator, which it owns, as a list of rows addressed by index. at() turns an
// index into an entry or null, and objectAt() adds the entry's command object. Status, release and
// switching calls go through the command kind of the entry's family and give an empty, zero or
// false result when there is no object to ask.
class CanComPort : public ModuleListPort {
public:
    CanComPort() : m_list(std::make_unique<TCANComunicator>()) {}

    TCANComunicator *list() const override { return m_list.get(); }
    int count() const override { return static_cast<int>(m_list->Modules.size()); }

    ModuleEntryInfo entry(int index) const override
    {
        const TCANComunicator::ModList *e = at(index);
        ModuleEntryInfo info;
        // Set ahead of the check below, so that family points at a row even when the index is
        // outside the list.
        info.family = &access::moduleFamily(0xFF);  // no family has class 255: the row without command kind
        if (!e)
            return info;
        info.name = e->Name;
        info.selected = e->Selected != 0;
        info.highlighted = e->Highlighted != 0;
        info.deviceClass = e->deviceClass;
        info.family = &e->family();
        // The object's own class replaces the one noted in the entry; without an object the
        // entry's class stands and idWord keeps its default.
        if (CommandObject *o = e->object()) {
            info.object = o;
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
        // A non-null o implies a non-null e, because objectAt takes the object from the entry;
        // testing o covers both here and in the methods below.
        const auto [e, o] = objectAt(index);
        return o ? ops(*e).readStatus(*o) : 0;
    }
    std::optional<access::KeptStatus> keptStatus(int index) const override
    {
        const auto [e, o] = objectAt(index);
        return o ? ops(*e).keptStatus(*o, e->family().keepsLogOnStatus) : std::nullopt;
    }
    QString readRelease(int index) override
    {
        const auto [e, o] = objectAt(index);
        return o ? ops(*e).readRelease(*o) : QString();
    }
    QString keptRelease(int index) const override
    {
        const auto [e, o] = objectAt(index);
        return o ? ops(*e).keptRelease(*o) : QString();
    }
    bool switchOff(int index) override
    {
        const auto [e, o] = objectAt(index);
        return o && ops(*e).switchOff(*o);
    }
    std::optional<bool> channelsOn(int index) override
    {
        // Without an object the result is empty rather than false, which would claim that the
        // channels are off.
        const auto [e, o] = objectAt(index);
        return o ? ops(*e).channelsOn(*o) : std::nullopt;
    }

private:
    static const access::CommandKindOps &ops(const TCANComunicator::ModList &e)
    {
        return access::commandKindOps(e.family().kind);
    }
    TCANComunicator::ModList *at(int index) const
    {
        // Checked against the current size at each call: an index kept from before the list shrank
        // gives null, though one kept across other changes may name a different module.
        if (index < 0 || index >= count())
            return nullptr;
        return *std::next(m_list->Modules.begin(), index);
    }
    std::pair<TCANComunicator::ModList *, CommandObject *> objectAt(int index) const
    {
        TCANComunicator::ModList *e = at(index);
        return {e, e ? e->object() : nullptr};
    }

    // The pointer does not pass constness on to the list, which is how the const at() can hand
    // setSelected an entry to change.
    std::unique_ptr<TCANComunicator> m_list;
};

}  // namespace

std::unique_ptr<ModuleListPort> createCanComPort() { return std::make_unique<CanComPort>(); }

}  // namespace hvcontrol
