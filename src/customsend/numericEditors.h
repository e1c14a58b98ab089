#pragma once
// The nine numeric editors of the custom send window: what they show at first, the check the
// window applies when an editor is left or Enter is pressed in it, and the minus key of the
// three editors that hold negative values. Pure: text in, text or number out.
#include <QString>
#include <cstdint>
#include <optional>

// LabeledEdit1 .. LabeledEdit9, numbered as the window's controls.
enum class NumericEditor : int {
    Interval = 1,  // LabeledEdit1, "ms"
    RandomMax,     // LabeledEdit2, "最大値"
    RandomMin,     // LabeledEdit3, "最小値"
    SineAmplitude, // LabeledEdit4, "最大幅"
    SineBase,      // LabeledEdit5, "基準値"
    SineStep,      // LabeledEdit6, "ステップ"
    LinearBase,    // LabeledEdit7, "基準値"
    LinearTarget,  // LabeledEdit8, "目標値"
    LinearStep,    // LabeledEdit9, "ステップ"
};
inline constexpr int kNumericEditorCount = 9;

struct NumericEditorInfo {
    const char* name;        // the control's name, "LabeledEdit1"
    const char* label;       // UTF-8
    const char* initialText; // the text the window starts with
    int32_t fallback;        // what the check reads from text that is not a number
    bool takesMinus;         // the minus key applies (MinusKey)
};
const NumericEditorInfo& EditorInfo(NumericEditor editor);
// The editor's initial text, the start value of the settings and of a project.
QString InitialText(NumericEditor editor);

// A decimal integer that fits 32 bits; spaces around it and a sign are allowed, as in every
// other number box of the program. Anything else gives nothing.
std::optional<int32_t> ParseInteger(const QString& text);
// A finite floating-point number in C notation ("1.5", "2e3"); anything else gives nothing.
std::optional<double> ParseFloating(const QString& text);

// The check of one editor: its text read as an integer (the fallback when it is not one),
// then the editor's range rule. partnerText is the other editor of the random pair (the
// minimum's text for RandomMax, the maximum's for RandomMin); the other editors ignore it.
// A partner text that is not a number counts as the partner's fallback.
int32_t CheckedValue(NumericEditor editor, const QString& text, const QString& partnerText = QString());
// The text the check leaves in the editor: the value in plain decimal.
QString CheckedText(NumericEditor editor, const QString& text, const QString& partnerText = QString());

// The '-' key in an editor that takes it: the new text and caret when the key is used here,
// nothing when the key goes on to the editor (which refuses it). caret is the selection start.
struct MinusKeyResult {
    QString text;
    int caret = 0;
};
std::optional<MinusKeyResult> MinusKey(const QString& text, int caret, int selectionLength);
