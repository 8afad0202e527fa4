// The power-supply configuration file (*.pscfg): saving every present channel and reading selected
// branches of a file channel into selected channels.
#pragma once

#include <string>
#include <vector>

class ConfigDocument;

namespace lvsupply {

// Which branches a read takes from the file. The two system options are kept and shown but select nothing.
struct ReadOptions {
    bool readSystemUserData = false;
    bool readSystemConfigurationData = false;
    bool readOutputUserData = true;
    bool readOutputConfigurationData = false;
    bool readOutputCalibrationData = false;
};

// Program-wide state shared by reading and saving: file name and read options.
struct ConfigFileState {
    std::string fileName;
    ReadOptions options;
};
ConfigFileState &configFileState();

// Filter of the file dialogs ("*.pscfg" first, so that it is the one selected).
extern const char *const kConfigFileFilter;
// Asks for a configuration file (shared by reading and saving); a chosen name becomes the file name.
bool askConfigFile(bool forSaving, const char *caption);

// Writes the attributes of one channel (module id) into Output.U<channel> of the document.
void writeChannel(ConfigDocument &doc, int channel);
// Saves every present channel (its configurations read again first) to path. Failures are shown to the
// user; returns true only when the whole file was written.
bool saveConfiguration(const std::string &path);
// The menu command: asks for a file, then saves.
void saveConfigurationCommand();

// Outcome of reading one channel. MissingBranch: the file holds nothing for it that the options read (no
// channel branch, or none of the selected branches below it); nothing was written.
enum class ChannelReadResult { Done, NotPresent, ModuleReadFailed, MissingBranch };
// Reads the branches the options select from Output.U<fileChannel> into channel target. The exponents of the
// calibration branch are written only when they are the channel's, or when the configuration and user data
// are read along: other exponents would rescale every value of the channel that the read does not write.
ChannelReadResult readChannel(ConfigDocument &doc, int target, int fileChannel, const ReadOptions &options);
// Reads every selected channel: the file channel is fileSelection when it is below the channel count,
// else the channel itself ("MATCHING"). Once at the end the user is told, one box each, the channels whose
// module read failed, the channels the file held nothing for, the channels that kept their exponents, and
// the values of the file that were refused (not a number, not fitting the field, or a user value above the
// channel's hardware maximum): how many, naming the first. True when at least one channel was read.
bool readChannels(ConfigDocument &doc, int fileSelection, const std::vector<int> &channels,
                  const ReadOptions &options);
// Opens the file and reads it; false (after telling the user) when the file is missing or does not parse, or
// when no channel was read from it.
bool readConfiguration(const std::string &path, int fileSelection, const std::vector<int> &channels,
                       const ReadOptions &options);

}  // namespace lvsupply
