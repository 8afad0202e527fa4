// Binding of the CAN access library: dlopen by full path, then the 19 exports by name.
#include "ccommunication.h"

#include "logging.h"
#include "pollers.h"

#include "prompt/prompt.h"
#include "support/paths.h"

#include <QDir>
#include <cstdlib>
#include <dlfcn.h>

namespace hvcontrol::access {

// Loads the CAN access library and fills the slots through which the rest of the access layer
// reaches the bus. A constructor hands over to bind, which opens the library, resolves the 19
// required exports and then two optional ones; only a complete pass sets m_bound. Any failure goes
// to fatal, which shows a box and normally ends the program. The sending slots ask gatePasses
// before each frame, so a poller pause holds them back.
bool gatePasses(uint16_t idWord) { return PollerPause::pass("frame", idWord); }

CCommunication *Communication = nullptr;

namespace {
// Export bound into each slot and the name its failure message gives (some differ in spelling).
struct SlotName {
    const char *exportName;
    const char *messageName;
};
// Index i here and index i of the table in bind must mean the same function: nothing checks the
// pairing, and a swapped row would put an entry behind a pointer of another signature.
constexpr SlotName kSlots[19] = {
    {"ConnectCANHw2Driver", "ConnectCanHw2Driver"},
    {"InitCanSystem", "InitCanSystem"},
    {"InitCan", "InitCan"},
    {"ReInitCanSystem", "ReInitCanSystem"},
    {"ReInitCanClient", "ReInitCanClient"},
    {"CanLogOnOff", "CanLogOnLogOff"},
    {"LogOnOff", "LogOnOff"},
    {"Write2Can", "Write2Can"},
    {"ReadfCan", "ReadfCan"},
    {"WriteReadfCan", "WriteReadfCan"},
    {"WriteReadRTRfCan", "WriteReadRTRfCan"},
    {"WriteReadfCanOpen", "WriteReadfCanOpen"},
    {"ReadfBuff", "ReadfBuff"},
    {"CanRcvEvnt", "CanRcvEvnt"},
    {"CanDelay", "CanDelay"},
    {"CanDelayUS", "CanDelayUS"},
    {"GetDLLVer", "GetDLLVer"},
    {"SetCanTimeOut", "SetCanTimeOut"},
    {"GetCanStatus", "GetCanStatus"},
};

// Comes back to the caller only when options.exit is set and itself returns, so bind has to return
// right after each call.
void fatal(const QString &text, const CCommunication::Options &options)
{
    qCDebug(lcAccess) << "CAN access library not usable:" << text;
    platform::messageBox(text, QStringLiteral("Error "), platform::Ok);
    if (options.exit)
        options.exit(0);
    else
        std::exit(0);
}
}  // namespace

CCommunication::CCommunication(const QString &libraryFileName) : CCommunication(libraryFileName, Options{}) {}

CCommunication::CCommunication(const QString &libraryFileName, const Options &options)
    : m_writeReturnsResultByte(options.writeReturnsResultByte)
{
    bind(libraryFileName, options);
}

CCommunication::~CCommunication()
{
    // Gives up the handle only; RTLD_NODELETE keeps the code mapped. The handle is null after a
    // failed bind.
    if (m_handle)
        dlclose(m_handle);
}

void CCommunication::bind(const QString &libraryFileName, const Options &options)
{
    const QString folder = options.folder.isEmpty() ? platform::programFolder() : options.folder;
    // Only the bare file name is taken from the caller, so the name can never point elsewhere.
    const QString file = libraryFileName.section(QLatin1Char('/'), -1);
    m_path = QDir(folder).absoluteFilePath(file);
    if (!file.isEmpty())
        // Never unloaded: the library's receive thread may outlive the table.
        m_handle = dlopen(QFile::encodeName(m_path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!m_handle) {
        fatal(QStringLiteral("The ") + libraryFileName + QStringLiteral(" has been not found"), options);
        return;
    }
    // Addresses of the slots, so that one loop can fill pointers of differing types; the gated
    // slots lend their inner pointer through entry().
    void **table[19] = {
        reinterpret_cast<void **>(&ConnectCANHw2Driver), reinterpret_cast<void **>(&InitCanSystem),
        reinterpret_cast<void **>(&InitCan),             reinterpret_cast<void **>(&ReInitCanSystem),
        reinterpret_cast<void **>(&ReInitCanClient),     reinterpret_cast<void **>(&CanLogOnOff),
        reinterpret_cast<void **>(&LogOnOff),            Write2Can.entry(),
        reinterpret_cast<void **>(&ReadfCan),            WriteReadfCan.entry(),
        WriteReadRTRfCan.entry(),    WriteReadfCanOpen.entry(),
        reinterpret_cast<void **>(&ReadfBuff),           reinterpret_cast<void **>(&CanRcvEvnt),
        reinterpret_cast<void **>(&CanDelay),            reinterpret_cast<void **>(&CanDelayUS),
        reinterpret_cast<void **>(&GetDLLVer),           reinterpret_cast<void **>(&SetCanTimeOut),
        reinterpret_cast<void **>(&GetCanStatus),
    };
    for (int i = 0; i < 19; ++i) {
        void *sym = dlsym(m_handle, kSlots[i].exportName);
        // Binding is all or nothing: if Write2Can (index 7) is missing, slots 0 to 6 are already
        // filled and must be nulled again, since the library is given up.
        if (!sym) {
            dlclose(m_handle);
            m_handle = nullptr;
            for (void **slot : table)
                *slot = nullptr;
            fatal(QStringLiteral("function ") + QLatin1String(kSlots[i].messageName) +
                      QStringLiteral(" has been not found!"),
                  options);
            return;
        }
        *table[i] = sym;
    }
    // A null result is accepted here, so callers must test these two before use.
    ResetCan = reinterpret_cast<PFN_ResetCan>(dlsym(m_handle, "ResetCan"));
    FrameRefused = reinterpret_cast<PFN_FrameRefused>(dlsym(m_handle, "FrameRefused"));
    m_bound = true;
    qCDebug(lcAccess) << "CAN access library bound:" << m_path;
}

}  // namespace hvcontrol::access
