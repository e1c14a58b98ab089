#pragma once
// The settings of the custom send as one plain value, and the value each sequence sends at
// each position. The tick and the preview picture both go through the step functions here.
#include "customsend/numericEditors.h"
#include "data/byteBuffer.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

// The page control's page index, which alone chooses what a tick sends.
enum CustomSendPage : int {
    kPageData = 0,
    kPageRandom = 1,
    kPageSine = 2,
    kPageLinear = 3,
    kPageTrigger = 4
};

// What the user edits of the sequences and a project keeps: the nine editors' texts as they
// stand (a loaded project can leave any text there; the tick converts them itself) and the two
// check boxes. The texts start as the editors' initial texts (numericEditors.h).
struct CustomSendValues {
    QString interval = InitialText(NumericEditor::Interval); // LabeledEdit1
    bool repeat = false;                                     // CheckBox1 "繰り返し"
    QString randomMax = InitialText(NumericEditor::RandomMax);
    QString randomMin = InitialText(NumericEditor::RandomMin);
    QString sineAmplitude = InitialText(NumericEditor::SineAmplitude);
    QString sineBase = InitialText(NumericEditor::SineBase);
    QString sineStep = InitialText(NumericEditor::SineStep);
    QString linearBase = InitialText(NumericEditor::LinearBase);
    QString linearTarget = InitialText(NumericEditor::LinearTarget);
    QString linearStep = InitialText(NumericEditor::LinearStep);
    bool linearTurn = false; // CheckBox2 "反転して繰り返す"

    QString& Text(NumericEditor editor);
    const QString& Text(NumericEditor editor) const;
    bool operator==(const CustomSendValues&) const = default;
};

// The window's settings as a tick reads them: the values and the active page. The data block
// itself is the session's (CustomSendData).
struct CustomSendSettings : CustomSendValues {
    int page = kPageData;
    // Counts the changes of the data editor's text, of its view mode and of the data block. A
    // tick on the data page parses the editor again only when this differs from the count
    // at its last parse, so a tick costs the same for a short and a long block.
    uint64_t dataVersion = 0;
};

// The numbers a tick works with. Texts that are not numbers give the check's fallbacks; no
// range rule is applied, except that a linear step below 1 counts as 1 (the formulas divide
// by the step).
struct SequenceValues {
    int32_t interval = 10;
    bool repeat = false;
    int32_t randomMax = 255, randomMin = 0;
    double sineAmplitude = 0;
    int32_t sineBase = 0, sineStep = 1;
    int32_t linearBase = 0, linearTarget = 0, linearStep = 1;
    bool linearTurn = false;
};
SequenceValues TickValues(const CustomSendSettings& settings);

// What one acting tick of a sequence does.
struct SequenceStep {
    bool send = false; // a value goes out
    int64_t value = 0; // the integer computed (a sine beyond 64 bits saturates here)
    uint8_t byte = 0;  // its low 8 bits, the byte sent
    int32_t nextPos = 0;
    bool ended = false; // the end rule switches sending off
};

// The byte of data at pos; past the end nothing is sent, the position goes back to 0 and
// the end rule applies as after the last byte.
SequenceStep DataStep(const ByteBuffer& data, int32_t pos, bool repeat);
// r is the next value of the pseudo-random generator (0 or more). A range that is empty
// (maximum below minimum, only from a loaded project) is taken between the two values.
SequenceStep RandomStep(const SequenceValues& v, int r);
SequenceStep SineStep(const SequenceValues& v, int32_t pos);
// With no whole step between base and target (N = 0) the base is the only value of a run.
SequenceStep LinearStep(const SequenceValues& v, int32_t pos);
// N = |base − target| / step, the number of steps of one ramp.
int64_t LinearStepCount(const SequenceValues& v);

// The steps a start would send on the sine or linear page: one run, or one period where the
// sequence repeats (sine: the angles 0 to 360; linear with turn-around and repeat: 2N
// values). At most limit steps. Other pages give nothing.
std::vector<SequenceStep> PreviewSequence(int page, const CustomSendSettings& settings, size_t limit = 4096);
