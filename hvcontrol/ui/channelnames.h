// Channel names of a module window: each module keeps its own label texts in name cells of 12 characters
// (at most 11 and a NUL); a cell starting with a blank was never named.
#pragma once

#include <QString>
#include <QStringList>
#include <span>

namespace hvcontrol {

constexpr int kChannelNameLength = 11;

// Synchronises labels and cells: a never-named cell takes the label's caption (cut to 11 characters),
// a named cell gives the label its text. Returns the captions the labels show now.
QStringList syncChannelNames(std::span<char[12]> cells, const QStringList &captions);
// Stores a new caption in a cell (cut to 11 characters).
void storeChannelName(char (&cell)[12], const QString &caption);

}  // namespace hvcontrol
