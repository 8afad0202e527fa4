// "Read Power Supply Data from File": picks the file, the branches to read, the file channel and the
// supply channels, then reads the file into those channels.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace lvsupply {

class ReadConfigDialog : public QDialog {
    Q_OBJECT
public:
    explicit ReadConfigDialog(QWidget *parent = nullptr);

    // Fills the channel choices (only once: later refreshes keep the user's mapping), applies the fixed
    // choices of the limited mode and shows file name and options.
    void refresh();
    // "BROWSE": asks for a file; keeps the ticked options and the channel mapping.
    void browse();
    // OK: reads the file named in the file field (a path the user typed there included; an empty field
    // asks for one) into the selected channels and closes; stays open when nothing was read.
    void accept() override;

    // Channels selected in the "Power Supply Channel" list, in increasing order.
    std::vector<int> selectedChannels() const;

private:
    bool askForFile();
    void takeOptions();

    QCheckBox *m_systemUser;      // 1122, hidden
    QCheckBox *m_systemConfig;    // 1121, hidden
    QCheckBox *m_outputUser;      // 1118
    QCheckBox *m_outputConfig;    // 1095
    QCheckBox *m_outputCal;       // 1096
    QComboBox *m_fileChannel;     // 1120
    QListWidget *m_channels;      // 1064
    QLineEdit *m_fileName;        // 1119
    QPushButton *m_browse;        // 1103
};

}  // namespace lvsupply
