// The module a window or dialog holds, and the one place that tells them when a module leaves the list.
//
// A slot never owns its module (the module list does). When the list takes an entry out, the frame calls
// moduleRemoved() once and every slot that holds that object forgets it and runs its onCleared hook, so no
// window or dialog goes on talking to a module that is gone. GUI thread only.
#pragma once

#include <functional>

namespace hvcontrol {

namespace access {
class CommandObject;
}

class ModuleSlot {
public:
    ModuleSlot();
    ~ModuleSlot();
    ModuleSlot(const ModuleSlot &) = delete;
    ModuleSlot &operator=(const ModuleSlot &) = delete;

    access::CommandObject *object() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    void clear() { m_object = nullptr; }

    // Runs after the slot was cleared because its module left the list (not on a plain assignment).
    std::function<void()> onCleared;

protected:
    void assign(access::CommandObject *object) { m_object = object; }

private:
    friend void moduleRemoved(access::CommandObject *object);
    access::CommandObject *m_object = nullptr;
};

// A slot that only ever holds a module of one command class.
template <class Module>
class TypedModuleSlot : public ModuleSlot {
public:
    // Only set() and take() fill the slot, both with a Module, so the downcast is exact.
    Module *get() const { return static_cast<Module *>(object()); }
    void set(Module *module) { assign(module); }
    // Takes the object when it is of this slot's class; anything else (another family's module, none)
    // leaves the slot as it is and returns false.
    bool take(access::CommandObject *object)
    {
        auto *module = dynamic_cast<Module *>(object);
        if (!module)
            return false;
        set(module);
        return true;
    }
};

// Every slot holding object forgets it (the frame calls this from the module list's removal listener).
void moduleRemoved(access::CommandObject *object);

}  // namespace hvcontrol
