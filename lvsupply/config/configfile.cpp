// The power-supply configuration file (*.pscfg): saving every present channel and reading selected
// branches of a file channel into selected channels.
#include "configfile.h"

#include "areawriter.h"
#include "channels.h"
#include "dialogutilities.h"
#include "siusb.h"
#include "syslog.h"
#include "xmldoc.h"

#include "prompt/prompt.h"

#include <QFileInfo>

#include <xercesc/dom/DOMElement.hpp>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <optional>
#include <type_traits>

namespace lvsupply {

// Moves channel settings between the supply's modules and an XML document, in both directions
// driven by the one table kItems. Saving reads each present channel from its module, fills an
// Output.U<n> branch row by row and writes the file only if no read failed. Reading fetches the
// module's current state first, then applies the selected branches in a fixed order: what sets the
// exponents, then the configuration with its maxima, then the user values checked against them.
// Refused values are logged, counted in a ReadReport shared by all channels of one read, and shown
// to the user once at the end.
const char *const kConfigFileFilter = "Power Supply Configuration File (*.pscfg);;All (*.*)";

// The state is one object for the whole program, created at the first call. askConfigFile stores
// the chosen name in it and offers that name again the next time, for saving and reading alike.
ConfigFileState &configFileState()
{
    static ConfigFileState state;
    return state;
}

namespace {

// Captions of the boxes that say what a save or a read did not do.
constexpr char kSaveCaption[] = "Save Configuration Data to File";
constexpr char kReadCaption[] = "Read Power Supply Data from File";

using Element = ConfigDocument::Element;

// The format picks the conversion in writeItem and the case in readRows. Formats without a case in
// readRows are either on documentOnly rows or read by a function of their own: the exponent halves
// by readCalibration, Float by readGains.
enum class Format : std::uint8_t {
    FirmwareText,  // the channel's firmware text, documentation only
    Unsigned,      // "%u"
    Integer,       // "%d"
    Physical,      // "%.20G" of the scaled value
    Float,         // "%.20G" of a 32-bit float field
    ExponentLow,   // voltage exponent, low byte of the exponent word, "%d"
    ExponentHigh,  // current exponent, high byte, "%d"
    FlagBit,       // one bit of a flags word, "%u" 0 or 1
    ActionRow,     // two bits of errorAction, "%d" 0..3
};

// None marks a value that is no field of either configuration; the field number of such a row is a
// placeholder and must not be looked up.
enum class Area : std::uint8_t { None, System, User };

// One attribute of a channel branch. Writing follows the table order, which creates the elements in the
// order Calibration, Configuration, User; reading visits the same rows branch by branch.
struct FileItem {
    const char *branch;     // below U<n>; "" for U<n> itself
    const char *attribute;
    Area area;
    // SysField and UsrField share this byte, so the number means something only together with
    // area.
    std::uint8_t field;     // SysField or UsrField
    Format format;
    // For the remaining formats this is 0 and is not looked at.
    std::uint8_t bit;       // FlagBit: bit number; ActionRow: ErrorRow
    ProductMask products;
    bool documentOnly;      // written for the reader's information, never read back into a module
};

// S, U and R narrow the three enumerations to the byte that FileItem stores, which keeps the casts
// out of the table.
constexpr auto S(SysField f) { return std::uint8_t(f); }
constexpr auto U(UsrField f) { return std::uint8_t(f); }
constexpr auto R(ErrorRow r) { return std::uint8_t(r); }
constexpr ProductMask ALL = kProductsAll, FULL = kProductsFull, P17 = kProduct17;
constexpr Area SYS = Area::System, USR = Area::User;

// Rules for new rows: the branch text must equal the name the read functions pass to readRows, as
// the rows are matched by string comparison. All FlagBit and ActionRow rows of one branch must
// belong to the same word, because readRows loads and writes back the word of the first such row
// it meets. A row whose format readRows does not handle needs its own reading code or
// documentOnly.
constexpr FileItem kItems[] = {
    // branch                  attribute            area       field                           format                 bit  products doc
    {"",                       "firmwareVersion",   Area::None, 0,                             Format::FirmwareText,  0,   ALL,  true},
    {"Calibration",            "serialNumber",      SYS, S(SysField::serialNumber),   Format::Unsigned,      0,   FULL, true},
    {"Calibration",            "voltageExponent",   SYS, S(SysField::exponent),       Format::ExponentLow,   0,   FULL, false},
    {"Calibration",            "currentExponent",   SYS, S(SysField::exponent),       Format::ExponentHigh,  0,   FULL, false},
    {"Calibration.calIMod",    "gain",              SYS, S(SysField::calIModGain),    Format::Integer,       0,   ALL,  false},
    {"Calibration.calIMod",    "offset",            SYS, S(SysField::calIModOffset),  Format::Physical,      0,   ALL,  false},
    {"Calibration.calUSen",    "gain",              SYS, S(SysField::calUSenGain),    Format::Integer,       0,   ALL,  false},
    {"Calibration.calUSen",    "offset",            SYS, S(SysField::calUSenOffset),  Format::Physical,      0,   ALL,  false},
    {"Calibration.calUMod",    "gain",              SYS, S(SysField::calUModGain),    Format::Integer,       0,   FULL, false},
    {"Calibration.calUMod",    "offset",            SYS, S(SysField::calUModOffset),  Format::Physical,      0,   FULL, false},
    {"Calibration.calUSet",    "gain",              SYS, S(SysField::calUSetGain),    Format::Integer,       0,   FULL, false},
    {"Calibration.calUSet",    "offset",            SYS, S(SysField::calUSetOffset),  Format::Physical,      0,   FULL, false},
    {"Calibration.calISet",    "gain",              SYS, S(SysField::calISetGain),    Format::Integer,       0,   FULL, false},
    {"Calibration.calISet",    "offset",            SYS, S(SysField::calISetOffset),  Format::Physical,      0,   FULL, false},
    {"Configuration",          "idModule",          Area::None, 0,                             Format::Integer,       0,   FULL, true},
    {"Configuration",          "phase",             SYS, S(SysField::phase),          Format::Integer,       0,   FULL, false},
    {"Configuration",          "maxUnom",           SYS, S(SysField::maxUnom),        Format::Physical,      0,   FULL, false},
    {"Configuration",          "maxInom",           SYS, S(SysField::maxInom),        Format::Physical,      0,   FULL, false},
    {"Configuration",          "maxUModule",        SYS, S(SysField::maxUTerminal),   Format::Physical,      0,   FULL, false},
    {"Configuration",          "maxTemperature",    SYS, S(SysField::maxTemperature), Format::Integer,       0,   FULL, false},
    {"Configuration",          "maxUSense",         SYS, S(SysField::maxUSense),      Format::Physical,      0,   ALL,  false},
    {"Configuration",          "maxCurrent",        SYS, S(SysField::maxCurrent),     Format::Physical,      0,   ALL,  false},
    {"Configuration",          "maxPower",          SYS, S(SysField::maxPower),       Format::Integer,       0,   ALL,  false},
    {"Configuration",          "ugain",             USR, U(UsrField::ugain),          Format::Float,         0,   P17,  false},
    {"Configuration",          "igain",             USR, U(UsrField::igain),          Format::Float,         0,   P17,  false},
    {"Configuration.Flags",    "inputStageBias",    SYS, S(SysField::flags),          Format::FlagBit,       0,   FULL, false},
    {"Configuration.Flags",    "switchCurrentGain", SYS, S(SysField::flags),          Format::FlagBit,       1,   FULL, false},
    {"Configuration.Flags",    "isMaster",          SYS, S(SysField::flags),          Format::FlagBit,       2,   FULL, false},
    {"Configuration.Flags",    "isSlave",           SYS, S(SysField::flags),          Format::FlagBit,       3,   FULL, false},
    {"Configuration.Flags",    "clockDisable",      SYS, S(SysField::flags),          Format::FlagBit,       4,   FULL, false},
    {"Configuration.Flags",    "isPcbCx",           SYS, S(SysField::flags),          Format::FlagBit,       5,   FULL, false},
    {"User",                   "idGroup",           USR, U(UsrField::idGroup),        Format::Integer,       0,   ALL,  false},
    {"User",                   "minUSense",         USR, U(UsrField::minUSense),      Format::Physical,      0,   ALL,  false},
    {"User",                   "maxUSense",         USR, U(UsrField::maxUSense),      Format::Physical,      0,   ALL,  false},
    {"User",                   "maxCurrent",        USR, U(UsrField::maxCurrent),     Format::Physical,      0,   ALL,  false},
    {"User",                   "maxPower",          USR, U(UsrField::maxPower),       Format::Integer,       0,   ALL,  false},
    {"User",                   "maxTimeout",        USR, U(UsrField::maxTimeout),     Format::Integer,       0,   ALL,  false},
    {"User",                   "maxUModule",        USR, U(UsrField::maxUModule),     Format::Physical,      0,   FULL, false},
    {"User",                   "maxTemperature",    USR, U(UsrField::maxTemperature), Format::Integer,       0,   FULL, false},
    {"User",                   "unom",              USR, U(UsrField::Unom),           Format::Physical,      0,   FULL, false},
    {"User",                   "inom",              USR, U(UsrField::Inom),           Format::Physical,      0,   FULL, false},
    {"User",                   "rampUp",            USR, U(UsrField::rampUp),         Format::Integer,       0,   FULL, false},
    {"User",                   "rampDown",          USR, U(UsrField::rampDown),       Format::Integer,       0,   FULL, false},
    {"User.ErrorAction",       "minUSense",         USR, U(UsrField::errorAction),    Format::ActionRow, R(ErrorRow::minUSense),   ALL, false},
    {"User.ErrorAction",       "maxUSense",         USR, U(UsrField::errorAction),    Format::ActionRow, R(ErrorRow::maxUSense),   ALL, false},
    {"User.ErrorAction",       "maxUModule",        USR, U(UsrField::errorAction),    Format::ActionRow, R(ErrorRow::maxUModule),  ALL, false},
    {"User.ErrorAction",       "maxCurrent",        USR, U(UsrField::errorAction),    Format::ActionRow, R(ErrorRow::maxCurrent),  ALL, false},
    {"User.ErrorAction",       "temperature",       USR, U(UsrField::errorAction),    Format::ActionRow, R(ErrorRow::temperature), ALL, false},
    {"User.ErrorAction",       "power",             USR, U(UsrField::errorAction),    Format::ActionRow, R(ErrorRow::power),       ALL, false},
    {"User.ErrorAction",       "timeout",           USR, U(UsrField::errorAction),    Format::ActionRow, R(ErrorRow::timeout),     ALL, false},
    {"User.Flags",             "switchOffNoRamp",   USR, U(UsrField::flags),          Format::FlagBit,       0,   FULL, false},
    {"User.Flags",             "switchModuleReg",   USR, U(UsrField::flags),          Format::FlagBit,       1,   FULL, false},
    {"User.Flags",             "switchSlowReg",     USR, U(UsrField::flags),          Format::FlagBit,       2,   FULL, false},
};

// Any area other than System is taken as User. The caller must therefore keep Area::None rows
// away, or their placeholder field 0 would be looked up as a user field.
std::int64_t itemRaw(int channel, const FileItem &item)
{
    return item.area == Area::System ? systemValue(channel, SysField(item.field))
                                     : userValue(channel, UsrField(item.field));
}

// Has the same precondition as itemRaw: the row must belong to a real area. In the table each
// Physical row does.
double itemPhysical(int channel, const FileItem &item)
{
    return item.area == Area::System ? systemPhysical(channel, SysField(item.field))
                                     : userPhysical(channel, UsrField(item.field));
}

// Reinterprets the low 32 bits as a float instead of converting the number: 0x40000000 gives 2.0,
// not 1073741824.0. Copying with memcpy is the defined way to do this; reading through a cast
// pointer would break the aliasing rules.
float asFloat(std::int64_t bits)
{
    const auto word = std::uint32_t(bits);
    float value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

// One shared product bit is enough, so a row marked ALL is used by each product its mask covers.
bool usedBy(const FileItem &item, ProductMask products)
{
    return (item.products & products) != 0;
}

// Takes the values from the channel object, so the module's configurations must have been read
// just before; saveConfiguration does this for each channel.
void writeItem(Element *element, int channel, const FileItem &item)
{
    const KEB &ch = Connections::channel[channel];
    // The two Area::None rows, the firmware text and idModule, get their value from the channel
    // object in their own cases below, so raw is only a harmless 0 for them.
    const std::int64_t raw = item.area == Area::None ? 0 : itemRaw(channel, item);
    switch (item.format) {
    case Format::FirmwareText:
        ConfigDocument::setText(element, item.attribute, firmwareText(ch));
        break;
    case Format::Unsigned:
        ConfigDocument::setUnsigned(element, item.attribute, std::uint32_t(raw));
        break;
    case Format::Integer:
        // idModule is the only Integer row without a field. The qualified name selects the member
        // of the system configuration data.
        ConfigDocument::setInteger(element, item.attribute,
                                   item.area == Area::None ? std::int32_t(ch.MODULE_SYSTEM_CONFIG_DATA::idModule)
                                                           : std::int32_t(raw));
        break;
    case Format::Physical:
        ConfigDocument::setDouble(element, item.attribute, itemPhysical(channel, item));
        break;
    case Format::Float:
        ConfigDocument::setDouble(element, item.attribute, double(asFloat(raw)));
        break;
    case Format::ExponentLow:
        // The cast to a signed byte restores negative exponents: in the word 0xF5F6 the low byte
        // 0xF6 is 246 as a plain number but -10 as the voltage exponent, and the high byte 0xF5 is
        // -11 for the current.
        ConfigDocument::setInteger(element, item.attribute, std::int8_t(raw & 0xFF));
        break;
    case Format::ExponentHigh:
        ConfigDocument::setInteger(element, item.attribute, std::int8_t((raw >> 8) & 0xFF));
        break;
    case Format::FlagBit:
        // With raw 0x14, bits 2 and 4 are set: the row of bit 2 writes 1 and the row of bit 3
        // writes 0.
        ConfigDocument::setUnsigned(element, item.attribute, unsigned((raw >> item.bit) & 1));
        break;
    case Format::ActionRow:
        // errorRowShift gives the position of the row's two bits in the word; the mask then drops
        // the bits of the rows above it.
        ConfigDocument::setInteger(element, item.attribute, int((raw >> errorRowShift(ErrorRow(item.bit))) & 3));
        break;
    }
}

// Refreshes the channel object from the module. The results are stored before they are combined,
// so the user configuration is read even when the system read failed. The casts name the base
// class whose read is meant, and 0 from both counts as success.
bool readModuleConfigurations(int channel)
{
    KEB &ch = Connections::channel[channel];
    const int system = static_cast<MODULE_SYSTEM_CONFIG &>(ch).read();
    const int user = static_cast<MODULE_USER_CONFIG &>(ch).read();
    return system == 0 && user == 0;
}

}  // namespace

// Expects a channel that is present and freshly read. Existing elements are reused, so rows with
// the same branch end up as attributes of one element.
void writeChannel(ConfigDocument &doc, int channel)
{
    char path[32];
    // The buffer is large enough for any int: 8 characters of prefix, at most 11 for the number
    // and the terminator make 20.
    std::snprintf(path, sizeof path, "Output.U%d", channel);
    Element *u = doc.getOrCreateBranch(path);
    // The product comes from the connected controller, not from the channel, so each channel of a
    // file gets the same set of attributes.
    const ProductMask products = productMask(productId);
    for (const FileItem &item : kItems) {
        if (!usedBy(item, products))
            continue;
        // An empty branch name means the attribute sits on the U<n> element itself.
        Element *element = *item.branch ? ConfigDocument::getOrCreateBranch(u, item.branch) : u;
        writeItem(element, channel, item);
    }
}

// Builds the whole document in memory and touches the file only in the last step, so that an
// unreadable channel leaves an older file of that name alone. Each failure is shown to the user
// here; callers need not report it again.
bool saveConfiguration(const std::string &path)
{
    ConfigDocument doc;
    // No path is passed: the document starts on its own, and an existing file under the target
    // name contributes nothing to it.
    if (!doc.open(std::nullopt)) {
        PrintBox("Error in configuration file \"%s\"", path.c_str());
        return false;
    }
    std::string unread;
    // Every channel the main window shows: a module id at or above the channel count (scanned with the
    // scan-all flag, or moved there by a module-id change) included.
    for (int channel = 0; channel < MAX_GUFS; ++channel) {
        // An absent channel is simply left out of the file and does not count as unread.
        if (!Connections::channel[channel].present())
            continue;
        // A channel whose configuration cannot be read now would be saved with stale values, or left out.
        if (!readModuleConfigurations(channel)) {
            // The loop goes on after a failure so that the message can name all the unreadable
            // channels: if 1 and 4 fail, the list reads "1, 4".
            unread += (unread.empty() ? "" : ", ") + std::to_string(channel);
            continue;
        }
        writeChannel(doc, channel);
    }
    // A file missing channels (or holding none, every read refused) is worth less than the one it would
    // replace: nothing is written.
    if (!unread.empty()) {
        RefusalBox(kSaveCaption,
                   "The configuration of channel(s) %s could not be read from the supply: \"%s\" was not written, and "
                   "a file of that name is left as it was.",
                   unread.c_str(), path.c_str());
        return false;
    }
    if (!doc.save(path)) {
        RefusalBox(kSaveCaption, "The configuration file \"%s\" could not be written: %s", path.c_str(),
                   doc.lastError().c_str());
        return false;
    }
    return true;
}

// Returns false when no file was chosen, and the remembered name then stays as it was. On true the
// name is in configFileState, where the caller picks it up; it stays remembered even if the save
// or read that follows fails.
bool askConfigFile(bool forSaving, const char *caption)
{
    platform::FileRequest request;
    request.mode = forSaving ? platform::FileMode::Save : platform::FileMode::Open;
    request.caption = caption;
    request.filter = kConfigFileFilter;
    request.defaultName = QString::fromStdString(configFileState().fileName);
    // A name saved without an extension gets the file type's, so that the read dialog lists it; the name
    // so made is asked about before an existing file is replaced.
    if (forSaving)
        request.defaultSuffix = QStringLiteral("pscfg");
    const auto chosen = platform::requestFile(request);
    if (!chosen)
        return false;
    configFileState().fileName = chosen->path.toStdString();
    return true;
}

// The result of saveConfiguration can be dropped because it has already told the user about any
// failure.
void saveConfigurationCommand()
{
    if (askConfigFile(true, "Save Configuration Data to File"))
        saveConfiguration(configFileState().fileName);
}

namespace {

// Values of the file that were not written because the file's text was refused (a bad number, a value the
// field cannot hold, a user value above the channel's maximum); each is logged where it is met, and the user
// is told once after the read.
struct FileRefusals {
    int count = 0;
    std::string first;

    void add(int channel, const char *branch, const char *attribute, const std::string &why)
    {
        // Each refusal gets its own log line, since the box shown at the end quotes only the
        // first.
        syslog(LOG_WARNING, "Configuration file: channel %d %s \"%s\" not written: %s", channel, branch, attribute,
               why.c_str());
        // The increment happens on each call, but the comparison sees the old count, so the text
        // is built for the first refusal only. After three refusals count is 3 and first still
        // describes number one.
        if (count++ == 0)
            first = "channel " + std::to_string(channel) + ", " + branch + " \"" + attribute + "\" (" + why + ")";
    }
};

// The attribute's text as the file holds it, for naming a refused value.
std::string quoted(const Element *element, const char *attribute)
{
    // A missing attribute gives an empty pair of quotes instead of failing.
    return "\"" + ConfigDocument::attributeText(element, attribute).value_or("") + "\"";
}

// getInteger / getDouble that also count a present attribute whose text is not a number.
template <typename T>
bool fileNumber(int channel, const Element *element, const char *branch, const char *attribute, T &out,
                FileRefusals &refusals)
{
    // T is std::int32_t or double. The choice is made at compile time, so only the getter matching
    // the type of out is compiled.
    constexpr bool integer = std::is_same_v<T, std::int32_t>;
    bool found;
    if constexpr (integer)
        found = ConfigDocument::getInteger(element, attribute, out);
    else
        found = ConfigDocument::getDouble(element, attribute, out);
    // Separates the two reasons for false: an absent attribute is normal and passes silently,
    // while one that is present but unreadable, such as gain="abc", is recorded. Callers can
    // therefore just skip the value on false.
    if (!found && ConfigDocument::attributeText(element, attribute))
        refusals.add(channel, branch, attribute,
                     quoted(element, attribute) + (integer ? " is no integer" : " is no number"));
    return found;
}

// A user value above the channel's hardware maximum is refused as the user configuration dialog refuses a
// typed one. The maxima are the ones the module holds now, a maximum read from the same file included.
bool aboveMaximum(int channel, const FileItem &item, std::int64_t raw, const Element *element,
                  FileRefusals &refusals)
{
    // System values are not checked here: the maxima themselves are among them, and only user
    // values are bounded by them.
    if (item.area != Area::User)
        return false;
    const auto f = UsrField(item.field);
    // The comparison is made on raw numbers, where value and maximum share the channel's exponent.
    // An empty result means the value is within its limit or has none.
    const std::optional<std::int64_t> limit = exceededMaximum(channel, f, raw);
    if (!limit)
        return false;
    const KEB &ch = Connections::channel[channel];
    const Scale scale = field(f).scale;
    // The raw limit is turned into the unit of the file so that the user can compare it with the
    // quoted text: a limit of 1280 with exponent -8 is shown as 1280 * 2^-8 = 5. Unscaled fields
    // show the raw number.
    const std::string shown = scale == Scale::None
                                  ? std::to_string(*limit)
                                  : ConfigDocument::formatDouble(std::ldexp(
                                        double(*limit), scale == Scale::Current ? ch.currentExponent
                                                                                : ch.voltageExponent));
    refusals.add(channel, item.branch, item.attribute,
                 quoted(element, item.attribute) + " is above the channel's maximum " + shown);
    // True means the refusal is already recorded; the caller only has to leave the value
    // unwritten.
    return true;
}

// Logs each missing branch once per channel.
Element *branchOf(Element *u, const char *name, const std::string &uPath, bool &logged)
{
    // The flag belongs to the caller, which looks up the same branch in more than one step and
    // passes the same flag each time. The second miss then returns null without another log line.
    Element *e = ConfigDocument::findBranch(u, name);
    if (!e && !logged) {
        syslog(LOG_WARNING, "Configuration file: Missing Node \"%s.%s\"", uPath.c_str(), name);
        logged = true;
    }
    return e;
}

// Writes the attributes of the rows in branch that are present in the element, one field write each;
// flag bits and failure-action rows are collected and written once per word.
void readRows(int channel, Element *element, const char *branch, ProductMask products, FileRefusals &refusals)
{
    // The first flag or action row of the branch; it stays null when the branch has none, and
    // otherwise tells which field word belongs to.
    const FileItem *wordItem = nullptr;
    std::int64_t word = 0;
    for (const FileItem &item : kItems) {
        // The branch must match in full, so reading "User" does not pick up the rows of
        // "User.Flags" or "User.ErrorAction"; those need a call with their own element.
        if (std::strcmp(item.branch, branch) != 0 || item.documentOnly || !usedBy(item, products))
            continue;
        switch (item.format) {
        case Format::Integer: {
            std::int32_t value = 0;
            if (fileNumber(channel, element, branch, item.attribute, value, refusals)) {
                const AreaField &f = item.area == Area::System ? field(SysField(item.field))
                                                               : field(UsrField(item.field));
                // The range test comes before aboveMaximum and the write, so that neither has to
                // deal with a number the field cannot hold.
                if (!fieldFits(f, value)) {
                    refusals.add(channel, branch, item.attribute,
                                 quoted(element, item.attribute) + " does not fit the field");
                    // Leaves only the switch: the loop goes on with the next row, so one refused
                    // value does not keep the others from being written.
                    break;
                }
                if (aboveMaximum(channel, item, value, element, refusals))
                    break;
                if (item.area == Area::System)
                    writeSystemField(channel, SysField(item.field), value);
                else
                    writeUserField(channel, UsrField(item.field), value);
            }
            break;
        }
        case Format::Physical: {
            double value = 0;
            if (fileNumber(channel, element, branch, item.attribute, value, refusals)) {
                // Outside the field's range the value would be written as the field's limit.
                const KEB &ch = Connections::channel[channel];
                // The scale decides which of the channel's two exponents applies. That exponent
                // must already be the final one for this read, which is why gains and calibration
                // are read before the other branches.
                const Scale scale = item.area == Area::System ? field(SysField(item.field)).scale
                                                              : field(UsrField(item.field)).scale;
                std::int16_t raw = 0;
                // For example, with exponent -8 a value of 5 becomes raw 1280 and is accepted,
                // while 200 would need 51200, more than the 32767 a 16-bit signed number holds,
                // and is refused.
                if (!physicalToRawChecked(value, scale == Scale::Current ? ch.currentExponent : ch.voltageExponent,
                                          &raw)) {
                    refusals.add(channel, branch, item.attribute,
                                 quoted(element, item.attribute) + " does not fit the field");
                    break;
                }
                // raw serves only for the checks; the write functions below get the physical value
                // and do their own conversion.
                if (aboveMaximum(channel, item, raw, element, refusals))
                    break;
                if (item.area == Area::System)
                    writeSystemPhysical(channel, SysField(item.field), value);
                else
                    writeUserPhysical(channel, UsrField(item.field), value);
            }
            break;
        }
        case Format::FlagBit:
        case Format::ActionRow: {
            // Starts from the word the module holds now, so bits whose attribute is absent or
            // refused keep their present state, as do bits that have no row in the table.
            if (!wordItem) {
                wordItem = &item;
                word = itemRaw(channel, item);
            }
            std::int32_t value = 0;
            if (!fileNumber(channel, element, branch, item.attribute, value, refusals))
                break;
            // The bit is cleared first and then set from the lowest bit of the value: word 0101
            // with bit 1 and value 1 becomes 0111. An action row likewise uses only the lowest two
            // bits of its value, leaving the other rows' pairs as they are.
            if (item.format == Format::FlagBit)
                word = (word & ~(std::int64_t(1) << item.bit)) | (std::int64_t(value & 1) << item.bit);
            else
                word = withErrorAction(std::uint16_t(word), ErrorRow(item.bit), unsigned(value & 3));
            break;
        }
        // The exponent and Float rows arrive here and are left to readCalibration and readGains.
        default:
            break;
        }
    }
    // The flags and failure-action words are written once when their element exists.
    if (wordItem) {
        // Writing after the loop means the module sees all changes of the word at once. Swapping
        // isMaster and isSlave, for instance, does not pass through a state where both or neither
        // is set.
        if (wordItem->area == Area::System)
            writeSystemField(channel, SysField(wordItem->field), word);
        else
            writeUserField(channel, UsrField(wordItem->field), word);
    }
}

// ugain / igain of product 17: written as floats; an accepted gain sets the program's own exponent copy.
void readGains(int channel, Element *element, const char *branch, FileRefusals &refusals)
{
    // Must run only for product 17, which the caller checks. It is called for the User branch and
    // then for Configuration, so if both hold a gain the one from Configuration is written last
    // and stays.
    KEB &ch = Connections::channel[channel];
    for (const auto &[name, which] : {std::pair{"ugain", UsrField::ugain}, std::pair{"igain", UsrField::igain}}) {
        double value = 0;
        if (!fileNumber(channel, element, branch, name, value, refusals))
            continue;
        // Tested before the cast, because converting a double beyond the range of float is
        // undefined. Infinity is refused here as well.
        if (std::fabs(value) > double(FLT_MAX)) {
            syslog(LOG_WARNING, "Configuration File: Branch \"%s\" Attribut \"%s\": bad double value",
                   "Configuration", name);
            refusals.add(channel, branch, name, quoted(element, name) + " does not fit the field");
            continue;
        }
        const float gain = float(value);
        // If the module did not take the gain, the exponent copy stays too, so that it keeps
        // matching the gain in use.
        if (!writeUserFloat(channel, which, gain))
            continue;
        std::uint32_t bits;
        std::memcpy(&bits, &gain, sizeof bits);
        // Takes the binary exponent out of the float's bits 23 to 30, removes the bias of 127 and
        // subtracts a fixed 10 for the voltage or 11 for the current. A gain of 1.0 has the stored
        // exponent 127 and gives -10 for ugain and -11 for igain; 0.5 gives one less each.
        const int exponent = int((bits >> 23) & 0xFF) - 127 - (which == UsrField::ugain ? 10 : 11);
        // A gain of 0 has the stored exponent 0, which gives -137 for ugain and does not fit the
        // signed byte. The gain itself has been written by then; only the exponent copy is left
        // alone.
        if (exponent < std::numeric_limits<std::int8_t>::min() || exponent > std::numeric_limits<std::int8_t>::max()) {
            syslog(LOG_WARNING, "Configuration file: %s %g gives no usable exponent; channel %d keeps its own", name,
                   value, channel);
            continue;
        }
        // The copies set here scale the voltages and currents that the later steps of the same
        // read convert.
        if (which == UsrField::ugain)
            ch.voltageExponent = std::int8_t(exponent);
        else
            ch.currentExponent = std::int8_t(exponent);
    }
}

// Returns false when the file's exponents differ from the channel's and were not written.
bool readCalibration(int channel, Element *calibration, ProductMask products, const ReadOptions &options,
                     FileRefusals &refusals)
{
    // Stays true when the product has no exponent word or the file agrees with the channel; only a
    // differing pair that may not be taken makes it false. The gains and offsets below are read in
    // either case.
    bool exponentsTaken = true;
    if (products & kProductsFull) {
        const auto word = std::uint16_t(systemValue(channel, SysField::exponent));
        // Both halves start with the channel's own values, so an exponent that is absent or
        // refused in the file keeps its old half when the word is put together again.
        auto voltage = std::int32_t(std::int8_t(word & 0xFF));
        auto current = std::int32_t(std::int8_t(word >> 8));
        for (auto [name, target] : {std::pair{"voltageExponent", &voltage}, std::pair{"currentExponent", &current}}) {
            std::int32_t value = 0;
            if (!fileNumber(channel, calibration, "Calibration", name, value, refusals))
                continue;
            // Each exponent is one signed byte; a larger number would be cut off when the word is
            // packed below.
            if (value < -128 || value > 127) {
                syslog(LOG_WARNING, "Configuration File: Branch \"%s\" Attribut \"%s\": bad integer value",
                       "Calibration", name);
                refusals.add(channel, "Calibration", name, quoted(calibration, name) + " does not fit the field");
                continue;
            }
            *target = value;
        }
        // Packs the voltage into the low byte and the current into the high byte: -10 and -11
        // become 0xF6 and 0xF5, the word 0xF5F6. Going through an unsigned byte keeps the sign
        // bits of a negative voltage exponent out of the current's half.
        const auto read = std::uint16_t(std::uint8_t(voltage) | (unsigned(std::uint8_t(current)) << 8));
        // The exponents scale every voltage and current field of the channel: other ones rescale each value that
        // this read does not write again (the nominal values, the maxima). They are taken only together with the
        // configuration and user data, which the file gives in its own scale.
        if (read != word && !(options.readOutputConfigurationData && options.readOutputUserData)) {
            syslog(LOG_WARNING,
                   "Configuration file: channel %d keeps its exponents %d/%d; the file's %d/%d are read only with the "
                   "output configuration and user data",
                   channel, int(std::int8_t(word & 0xFF)), int(std::int8_t(word >> 8)), int(voltage), int(current));
            exponentsTaken = false;
        } else {
            // Reached when the pair equals the channel's, or when it differs and both the
            // configuration and the user data are read along with it.
            writeSystemField(channel, SysField::exponent, read);
        }
    }
    // Comes after the exponents, because the offsets are physical values converted with the
    // channel's exponents.
    for (const char *sub : {"calIMod", "calUSen", "calUMod", "calUSet", "calISet"}) {
        const std::string branch = std::string("Calibration.") + sub;
        bool used = false;
        // Looks in the table whether the product has any row for this sub-branch. For a product
        // that the FULL rows do not cover, only calIMod and calUSen remain.
        for (const FileItem &item : kItems)
            used |= branch == item.branch && usedBy(item, products);
        if (!used)
            continue;
        // A missing sub-branch is passed over without a log line; its gain and offset keep what
        // the module holds.
        if (Element *e = ConfigDocument::findBranch(calibration, sub))
            readRows(channel, e, branch.c_str(), products, refusals);
    }
    return exponentsTaken;
}

// What a read of several channels tells the user once it is done, beside the refused values.
struct ReadReport {
    // One report is filled across all the channels of a read, so count and the lists cover the
    // whole operation.
    FileRefusals refusals;
    std::string unread;         // channels whose module configuration could not be read
    std::string nothingInFile;  // channels the file holds nothing for that the options read
    std::string keptExponents;  // channels that kept their exponents (the file's differ)

    static void add(std::string &list, int channel) { list += (list.empty() ? "" : ", ") + std::to_string(channel); }
};

// Reads the file's branch U<fileChannel> into the channel target; the two numbers may differ.
// Nothing is written to the module before the presence check, the module read and the search for
// usable branches have succeeded, so any result other than Done means the channel is unchanged.
ChannelReadResult readChannelCounting(ConfigDocument &doc, int target, int fileChannel, const ReadOptions &options,
                                      ReadReport &report)
{
    FileRefusals &refusals = report.refusals;
    // The range must be tested first, since target indexes the channel array in the same
    // condition.
    if (target < 0 || target >= MAX_GUFS || !Connections::channel[target].present())
        return ChannelReadResult::NotPresent;
    // Every merge starts from what the module holds now; a failed read would merge into stale data.
    if (!readModuleConfigurations(target))
        return ChannelReadResult::ModuleReadFailed;

    const std::string uPath = "Output.U" + std::to_string(fileChannel);
    Element *u = doc.findBranch(uPath);
    if (!u) {
        syslog(LOG_ERR, "Configuration file: Missing Node \"%s\"", uPath.c_str());
        return ChannelReadResult::MissingBranch;
    }
    const ProductMask products = productMask(productId);
    // A channel branch that holds none of the branches the options read gives the channel nothing.
    const auto has = [u](const char *name) { return ConfigDocument::findBranch(u, name) != nullptr; };
    // Each option counts only if the branch it reads is there. Product 17 is the special case: its
    // gains may also stand in the User branch, so with the configuration option a file holding
    // only User still has something to give.
    if (!(options.readOutputUserData && has("User")) &&
        !(options.readOutputConfigurationData && (has("Configuration") || (products == kProduct17 && has("User")))) &&
        !(options.readOutputCalibrationData && has("Calibration"))) {
        syslog(LOG_WARNING, "Configuration file: \"%s\" holds none of the branches the read options select",
               uPath.c_str());
        return ChannelReadResult::MissingBranch;
    }
    // Shared by the steps below, since Configuration and User may each be looked up twice.
    bool userLogged = false, configLogged = false, calibrationLogged = false;

    // On product 17 the gains determine the exponents, so they are read before anything that
    // converts a voltage or current.
    if (options.readOutputConfigurationData) {
        Element *user = branchOf(u, "User", uPath, userLogged);
        Element *configuration = branchOf(u, "Configuration", uPath, configLogged);
        if (products == kProduct17) {
            if (user)
                readGains(target, user, "User", refusals);
            if (configuration)
                readGains(target, configuration, "Configuration", refusals);
        }
    }
    // For the other products the exponents come from the calibration, which therefore precedes the
    // configuration and user values.
    if (options.readOutputCalibrationData) {
        Element *calibration = branchOf(u, "Calibration", uPath, calibrationLogged);
        if (calibration && !readCalibration(target, calibration, products, options, refusals))
            ReadReport::add(report.keptExponents, target);
    }
    // The configuration goes before the user data because it carries the channel's maxima, and
    // aboveMaximum checks each user value against those in force at that moment. In the reverse
    // order, user values that fit only the file's higher maxima would be refused.
    if (options.readOutputConfigurationData) {
        if (Element *configuration = branchOf(u, "Configuration", uPath, configLogged)) {
            readRows(target, configuration, "Configuration", products, refusals);
            if (products & kProductsFull) {
                if (Element *flags = ConfigDocument::findBranch(configuration, "Flags"))
                    readRows(target, flags, "Configuration.Flags", products, refusals);
            }
        }
    }
    if (options.readOutputUserData) {
        if (Element *user = branchOf(u, "User", uPath, userLogged)) {
            readRows(target, user, "User", products, refusals);
            // The failure actions are read for each product, whereas the flags below exist only
            // for the full ones.
            if (Element *actions = ConfigDocument::findBranch(user, "ErrorAction"))
                readRows(target, actions, "User.ErrorAction", products, refusals);
            if (products & kProductsFull) {
                if (Element *flags = ConfigDocument::findBranch(user, "Flags"))
                    readRows(target, flags, "User.Flags", products, refusals);
            }
        }
    }
    // Done says that the branches were worked through, not that each value was accepted; refused
    // ones are in the report.
    return ChannelReadResult::Done;
}

}  // namespace

// For a single channel without message boxes: the report is discarded, so the caller learns only
// the result, while refused values still reach the log.
ChannelReadResult readChannel(ConfigDocument &doc, int target, int fileChannel, const ReadOptions &options)
{
    ReadReport report;
    return readChannelCounting(doc, target, fileChannel, options, report);
}

// Goes through all channels even if some fail and shows the boxes afterwards, at most one for each
// kind of problem instead of one per channel.
bool readChannels(ConfigDocument &doc, int fileSelection, const std::vector<int> &channels,
                  const ReadOptions &options)
{
    ReadReport report;
    bool anyRead = false;
    for (int channel : channels) {
        // A selection below remoteChannelMax is one file channel for all targets; any other value
        // lets each channel read its own number. With channels 0 and 5, selection 2 reads U2 into
        // both, while remoteChannelMax reads U0 into 0 and U5 into 5.
        const int fileChannel = fileSelection < remoteChannelMax ? fileSelection : channel;
        switch (readChannelCounting(doc, channel, fileChannel, options, report)) {
        case ChannelReadResult::Done:
            anyRead = true;
            break;
        case ChannelReadResult::ModuleReadFailed:
            ReadReport::add(report.unread, channel);
            break;
        case ChannelReadResult::MissingBranch:
            ReadReport::add(report.nothingInFile, channel);
            break;
        // A selected channel that is not present is skipped without a message.
        case ChannelReadResult::NotPresent:
            break;
        }
    }
    if (!report.unread.empty())
        RefusalBox(kReadCaption,
                   "The configuration of channel(s) %s could not be read from the supply; nothing was written to them",
                   report.unread.c_str());
    if (!report.nothingInFile.empty()) {
        // Names the source only when one file channel was chosen for all; otherwise each listed
        // number is itself the file channel.
        const std::string from =
            fileSelection < remoteChannelMax ? " (file channel U" + std::to_string(fileSelection) + ")" : "";
        RefusalBox(kReadCaption,
                   "The configuration file holds nothing the chosen options read for channel(s) %s%s; nothing was "
                   "written to them",
                   report.nothingInFile.c_str(), from.c_str());
    }
    if (!report.keptExponents.empty())
        RefusalBox(kReadCaption,
                   "Channel(s) %s kept their voltage and current exponents: the file's differ, and as they scale every "
                   "voltage and current of a channel they are read only together with the output configuration and "
                   "user data. The other calibration values were read.",
                   report.keptExponents.c_str());
    if (report.refusals.count > 0)
        RefusalBox(kReadCaption, "%d value(s) of the configuration file were refused and not written (details in the log); the "
                 "first: %s",
                 report.refusals.count, report.refusals.first.c_str());
    // True as soon as one channel was worked through, even if others failed or single values were
    // refused.
    return anyRead;
}

bool readConfiguration(const std::string &path, int fileSelection, const std::vector<int> &channels,
                       const ReadOptions &options)
{
    std::error_code ec;
    // With the error code argument a file system error makes the test fail instead of throwing. An
    // empty path, a missing file and a directory all end in the same message.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
        RefusalBox(kReadCaption, "The configuration file \"%s\" does not exist", path.c_str());
        return false;
    }
    ConfigDocument doc;
    if (!doc.open(path)) {
        RefusalBox(kReadCaption, "Error in configuration file \"%s\"\n%s", path.c_str(), doc.lastError().c_str());
        return false;
    }
    const bool anyRead = readChannels(doc, fileSelection, channels, options);
    // Comes after readChannels because the elements used there belong to the document; none of
    // them may be used from here on.
    doc.release();
    return anyRead;
}

}  // namespace lvsupply
