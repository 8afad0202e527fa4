// "Definition of the user for the nominal values": factory and user nominal voltage and current of every
// channel of an object-set module, read and written through the module's indexed value table (object
// 0x14) while the module answers on the service identifier 0x3F8.
#pragma once

#include "access/mod24f.h"
#include "ui/accessfwd.h"
#include "ui/servicedialog.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

// One entry of the index list: a name and the index of the word that holds a family's base index.
struct Addrs {
    QString name;
    uint16_t index = 0;
};

// Entries of an index list text: one per line ("name<TAB>decimal index"), lines taken in pieces of at most
// 127 characters, leading blanks and control characters dropped, empty pieces skipped; the index is the
// leading decimal digits of the trimmed rest (0 without digits), kept to 16 bits. A piece without a tab
// gives an entry with an empty name.
std::vector<Addrs> parseIndexList(const QByteArray &text);

// Value record of the indexed requests: the last value read or written.
struct IndexedValue {
    float value = 0;
    uint16_t word = 0;
};

class TuserDefinition : public hvcontrol::ServiceDialogOf<THVMod24f> {
    Q_OBJECT
public:
    explicit TuserDefinition(QWidget *parent = nullptr);
    ~TuserDefinition() override;

    // Index of the first entry with exactly that name; 0 when there is none.
    uint16_t FindIndex(const QString &name) const;
    // Drain, one read request on idWord | 1, no retry. Without an answer: 0 and ok false.
    uint16_t ReadIndexedWord(IndexedValue &record, uint16_t idWord, uint16_t index, bool *ok = nullptr);
    float ReadIndexedFloat(IndexedValue &record, uint16_t idWord, uint16_t index, bool *ok = nullptr);
    // Drain, then the write frame on idWord; nothing is awaited.
    void WriteIndexedFloat(IndexedValue &record, uint16_t idWord, uint16_t index, float value);

    // Whether the index list holds all four family names (else nothing is written).
    bool indexesComplete() const { return m_indexesComplete; }

    QLineEdit *ChnEdt;
    QSpinBox *ChnUpDwn;
    QLineEdit *HwNomVltgEdt, *HwNomCrntEdt, *SwNomVltgEdt, *SwNomCrntEdt;
    QPushButton *Button1, *RfrBtn, *SelBtn, *Button2;
    QLabel *Label1, *Label2;
    QListWidget *FactListBox, *UserListBox;

    void FormActivate(bool realActivation);
    void UserListBoxClick();
    void FactListBoxClick();
    void Button1Click();
    void RfrBtnClick();
    void SelBtnClick();
    void Button2Click();

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    void moduleCleared() override;

private:
    // Values of one channel as read for the lists; a factory value that was not read is never a limit.
    struct ChannelValues {
        float factoryV = 0, factoryI = 0, userV = 0, userI = 0;
        bool factoryVRead = false, factoryIRead = false;
    };
    enum Family { FactoryV, FactoryI, UserV, UserI };

    void loadIndexList();
    // Drain, then one read of object 0x14 at the index on idWord | 1 (no retry); true with an answer.
    bool readIndexed(uint8_t sub, uint16_t idWord, uint16_t index, CanMsg &answer);
    uint16_t moduleIdWord() const;
    uint16_t familyIndex(Family f, unsigned channel, bool *ok);
    float readFamily(Family f, unsigned channel, bool *ok = nullptr);
    void writeFamily(Family f, unsigned channel, float value);
    void fillLists();
    // Writes the user values of the edits to the channels, each in its factory value's range (0 up to it, in
    // its polarity); a text that is no number or a value out of a channel's range writes nothing (false).
    bool writeChannels(const std::vector<unsigned> &channels);
    void FormClose();

    IndexedValue m_record;
    uint16_t m_savedIdentifier = 0;
    bool m_switched = false;
    std::vector<Addrs> m_indexList;
    uint16_t m_index[4] = {};
    bool m_indexesComplete = false;
    bool m_indexListInstalled = false;  // the file was there to read
    std::vector<ChannelValues> m_values;
    QString m_serial;
};

extern TuserDefinition *userDefinition;
