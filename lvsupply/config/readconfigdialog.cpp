// "Read Power Supply Data from File": picks the file, the branches to read, the file channel and the
// supply channels, then reads the file into those channels.
#include "readconfigdialog.h"

#include "appstate.h"
#include "channeldialog.h"
#include "channels.h"
#include "configfile.h"
#include "dialogutilities.h"
#include "siusb.h"

#include "entry/typedtext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace lvsupply {

ReadConfigDialog::ReadConfigDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle("Read Power Supply Data from File");
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    auto *fileRow = new QHBoxLayout;
    // The user may type a path here as well as browse for one.
    m_fileName = named(new QLineEdit, 1119);
    // A path the user may edit in place (a folder or an extension changed), not a value the program shows.
    platform::markFreeText(m_fileName);
    m_fileName->setMinimumWidth(320);
    m_browse = named(new QPushButton("BROWSE"), 1103);
    fileRow->addWidget(m_fileName, 1);
    fileRow->addWidget(m_browse);
    layout->addLayout(fileRow);

    auto *options = new QGroupBox;
    auto *optionLayout = new QVBoxLayout(options);
    m_systemUser = named(new QCheckBox("Read System User Data"), 1122);
    m_systemConfig = named(new QCheckBox("Read System Configuration Data"), 1121);
    m_outputUser = named(new QCheckBox("Read Output User Data"), 1118);
    m_outputConfig = named(new QCheckBox("Read Output Configuration Data"), 1095);
    m_outputCal = named(new QCheckBox("Read Output Calibration Data"), 1096);
    for (QCheckBox *box : {m_systemUser, m_systemConfig, m_outputUser, m_outputConfig, m_outputCal})
        optionLayout->addWidget(box);
    // The two system options have no controls on screen, and the three marked ones start disabled.
    m_systemUser->hide();
    m_systemConfig->hide();
    m_outputConfig->setEnabled(false);
    m_outputCal->setEnabled(false);
    m_systemConfig->setEnabled(false);
    layout->addWidget(options);

    auto *channels = new QGridLayout;
    channels->addWidget(new QLabel("Configuration File Channel"), 0, 0);
    channels->addWidget(new QLabel("Power Supply Channel"), 0, 1);
    m_fileChannel = named(new QComboBox, 1120);
    m_channels = named(new QListWidget, 1064);
    m_channels->setSelectionMode(QAbstractItemView::MultiSelection);
    channels->addWidget(m_fileChannel, 1, 0, Qt::AlignTop);
    channels->addWidget(m_channels, 1, 1);
    layout->addLayout(channels);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &ReadConfigDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ReadConfigDialog::reject);
    connect(m_browse, &QPushButton::clicked, this, &ReadConfigDialog::browse);

    refresh();
}

void ReadConfigDialog::refresh()
{
    ConfigFileState &state = configFileState();
    const int count = remoteChannelMax;
    if (m_fileChannel->count() == 0) {
        // The last entry ("MATCHING") sits at the position equal to the channel count.
        for (int i = 0; i < (count == 12 ? 12 : 16); ++i)
            m_fileChannel->addItem(QString::number(i));
        m_fileChannel->addItem("MATCHING");
        m_fileChannel->setCurrentIndex(count == 12 ? 12 : 16);
    }
    if (m_channels->count() == 0) {
        // One line per channel number below the channel count, and one for each present channel above it
        // (the main window shows it, and a save holds it).
        for (int i = 0; i < MAX_GUFS; ++i) {
            const bool present = Connections::channel[i].present();
            if (i >= count && !present)
                continue;
            auto *item = new QListWidgetItem(QString::asprintf("%d", i), m_channels);
            item->setData(Qt::UserRole, i);
            item->setSelected(present);
        }
    }
    m_fileName->setText(QString::fromStdString(state.fileName));

    const bool expert = fCmdLine & FCMD_EXPERT;
    const bool limited = !expert && productId == 17 && !(fCmdLine & FCMD_FILE_CHOICES_OPEN);
    if (limited) {
        state.options.readOutputUserData = true;
        state.options.readOutputConfigurationData = true;
        state.options.readOutputCalibrationData = false;
        m_outputUser->setEnabled(false);
        m_fileChannel->setEnabled(false);
        m_channels->setEnabled(false);
    }
    SetCheckBox(this, 1122, state.options.readSystemUserData);
    SetCheckBox(this, 1121, state.options.readSystemConfigurationData);
    SetCheckBox(this, 1118, state.options.readOutputUserData);
    SetCheckBox(this, 1095, state.options.readOutputConfigurationData);
    SetCheckBox(this, 1096, state.options.readOutputCalibrationData);
    m_outputConfig->setEnabled(expert || (productId == 17 && (fCmdLine & FCMD_FILE_CHOICES_OPEN)));
    m_systemConfig->setEnabled(expert);
    m_outputCal->setEnabled(expert);
}

void ReadConfigDialog::takeOptions()
{
    ReadOptions &o = configFileState().options;
    GetCheckBox(this, 1122, o.readSystemUserData);
    GetCheckBox(this, 1121, o.readSystemConfigurationData);
    GetCheckBox(this, 1118, o.readOutputUserData);
    GetCheckBox(this, 1095, o.readOutputConfigurationData);
    GetCheckBox(this, 1096, o.readOutputCalibrationData);
}

bool ReadConfigDialog::askForFile()
{
    return askConfigFile(false, "Select Configuration Data File");
}

void ReadConfigDialog::browse()
{
    if (!askForFile())
        return;
    takeOptions();
    refresh();
}

std::vector<int> ReadConfigDialog::selectedChannels() const
{
    std::vector<int> channels;
    for (int i = 0; i < m_channels->count(); ++i) {
        if (m_channels->item(i)->isSelected())
            channels.push_back(m_channels->item(i)->data(Qt::UserRole).toInt());
    }
    return channels;
}

void ReadConfigDialog::accept()
{
    // What the field shows is what is read: a typed path replaces the remembered one.
    const std::string typed = m_fileName->text().trimmed().toStdString();
    if (typed != configFileState().fileName)
        configFileState().fileName = typed;
    if (configFileState().fileName.empty()) {
        if (!askForFile())
            return;
        // The boxes the user ticked before choosing the file stay as they are.
        takeOptions();
        refresh();
    }
    takeOptions();
    std::uint32_t selection = 0;
    GetComboSelection(this, 1120, selection);
    if (!readConfiguration(configFileState().fileName, int(selection), selectedChannels(),
                           configFileState().options))
        return;
    QDialog::accept();
}

}  // namespace lvsupply
