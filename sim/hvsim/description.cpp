// Description reader.
#include "hvsim/description.h"

#include <cstdlib>
#include <sstream>

namespace hvsim {

namespace {
// Accepts the text only if the number reaches its end: "1.5x" fails. *v may be written even then,
// so use it only after true.
bool toDouble(const std::string &text, double *v)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    *v = std::strtod(text.c_str(), &end);
    return end && *end == 0;
}
}  // namespace

// Returns count values, starting from def. "5" sets all channels, "1,2" sets the first two by
// position, and "3:7" with firstChannel 1 sets index 2.
std::vector<double> DeviceLine::getList(const std::string &key, int count, double def, int firstChannel) const
{
    std::vector<double> out(size_t(count > 0 ? count : 0), def);
    const std::string text = get(key);
    if (text.empty() || out.empty())
        return out;
    std::vector<std::string> items;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ','))
        items.push_back(item);
    double v = 0;
    // A single item with a colon names one channel and must go through the loop below.
    if (items.size() == 1 && items[0].find(':') == std::string::npos) {
        if (toDouble(items[0], &v))
            std::fill(out.begin(), out.end(), v);
        return out;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        const size_t colon = items[i].find(':');
        // Items without a channel number use their position in the whole list: in "4:9,7" the 7
        // goes to index 1.
        size_t ch = i;
        std::string value = items[i];
        if (colon != std::string::npos) {
            char *end = nullptr;
            const std::string number = items[i].substr(0, colon);
            const long n = std::strtol(number.c_str(), &end, 10);
            // strtol accepts an empty string as 0, so ":5" needs the explicit test. A bad item is
            // skipped and the others still count.
            if (number.empty() || *end != 0 || n < firstChannel)
                continue;
            ch = size_t(n - firstChannel);
            value = items[i].substr(colon + 1);
        }
        if (ch < out.size() && toDouble(value, &v))
            out[ch] = v;
    }
    return out;
}

// Appends to *lines and stops at the first bad line; the entries before it stay in the list. error
// may be null.
bool parseDescription(const std::string &text, std::vector<DeviceLine> *lines, std::string *error)
{
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines are counted too, so the number matches the text the user wrote.
        ++number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string word;
        // Hides the text string of the same name, which the word stream has already copied.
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
            // Splits at the first '=', so "a=b=c" stores "b=c" under "a". A repeated key keeps its
            // last value.
            line.params[word.substr(0, eq)] = word.substr(eq + 1);
        }
        if (!line.kind.empty())
            lines->push_back(std::move(line));
    }
    return true;
}

}  // namespace hvsim
