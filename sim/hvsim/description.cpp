// Description reader.
#include "hvsim/description.h"

#include <sstream>

namespace hvsim {

bool parseDescription(const std::string &text, std::vector<DeviceLine> *lines, std::string *error)
{
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string word;
        DeviceLine line;
        line.line = number;
        while (words >> word) {
            if (line.kind.empty()) {
                if (word.find('=') != std::string::npos) {
                    if (error) *error = "line " + std::to_string(number) + ": the line must start with a device kind";
                    return false;
                }
                line.kind = word;
                continue;
            }
            const size_t eq = word.find('=');
            if (eq == std::string::npos || eq == 0) {
                if (error) *error = "line " + std::to_string(number) + ": expected key=value, got \"" + word + "\"";
                return false;
            }
            line.params[word.substr(0, eq)] = word.substr(eq + 1);
        }
        if (!line.kind.empty())
            lines->push_back(std::move(line));
    }
    return true;
}

}  // namespace hvsim
