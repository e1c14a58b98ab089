#include "customsend/numericEditors.h"

#include <cmath>

// Marks the labels for lupdate; the window translates them (this part knows no Qt).
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif

namespace {

// Fallbacks are those of the check; three of them differ from the initial texts.
const NumericEditorInfo kEditors[kNumericEditorCount] = {
    {"LabeledEdit1", "ms", "10", 10, false},
    {"LabeledEdit2", QT_TRANSLATE_NOOP("CustomSend", "最大値"), "255", 255, false},
    {"LabeledEdit3", QT_TRANSLATE_NOOP("CustomSend", "最小値"), "0", 0, false},
    {"LabeledEdit4", QT_TRANSLATE_NOOP("CustomSend", "最大幅"), "127", 0, false},
    {"LabeledEdit5", QT_TRANSLATE_NOOP("CustomSend", "基準値"), "0", 0, true},
    {"LabeledEdit6", QT_TRANSLATE_NOOP("CustomSend", "ステップ"), "5", 0, false},
    {"LabeledEdit7", QT_TRANSLATE_NOOP("CustomSend", "基準値"), "255", 0, true},
    {"LabeledEdit8", QT_TRANSLATE_NOOP("CustomSend", "目標値"), "0", 0, true},
    {"LabeledEdit9", QT_TRANSLATE_NOOP("CustomSend", "ステップ"), "1", 0, false},
};

int32_t Clamp(int32_t v, int32_t low, int32_t high) {
    return v > high ? high : v < low ? low : v;
}

int32_t ValueOr(const QString& text, NumericEditor editor) {
    return ParseInteger(text).value_or(EditorInfo(editor).fallback);
}

} // namespace

const NumericEditorInfo& EditorInfo(NumericEditor editor) {
    // The enum starts at 1 and the table at 0; a number outside the enum gets the first entry
    // instead of reading past the table.
    int i = static_cast<int>(editor) - 1;
    if (i < 0 || i >= kNumericEditorCount)
        i = 0;
    return kEditors[i];
}

QString InitialText(NumericEditor editor) {
    return QString::fromUtf8(EditorInfo(editor).initialText);
}

std::optional<int32_t> ParseInteger(const QString& text) {
    bool ok = false;
    // toInt also fails for empty text and for values beyond 32 bits, so those end in the fallback
    // too.
    const int value = text.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<double> ParseFloating(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    // toDouble also reads "inf" and "nan"; neither gives a value to send.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

int32_t CheckedValue(NumericEditor editor, const QString& text, const QString& partnerText) {
    const int32_t v = ValueOr(text, editor);
    switch (editor) {
    case NumericEditor::Interval:
        return v;
    case NumericEditor::RandomMax: {
        // The partner is applied after the cap: with a minimum of 10, "300" gives 255 and "5"
        // gives 10.
        const int32_t capped = v > 255 ? 255 : v;
        const int32_t minimum = ValueOr(partnerText, NumericEditor::RandomMin);
        return capped < minimum ? minimum : capped;
    }
    case NumericEditor::RandomMin: {
        const int32_t floored = v < 0 ? 0 : v;
        const int32_t maximum = ValueOr(partnerText, NumericEditor::RandomMax);
        return floored > maximum ? maximum : floored;
    }
    case NumericEditor::SineAmplitude:
        return Clamp(v, 0, 255);
    case NumericEditor::SineStep: {
        // The cap is tested against 369, so 361..369 stay as typed.
        const int32_t capped = v > 369 ? 360 : v;
        // A step is at least 1, so unreadable text, which falls back to 0, also ends as 1.
        return capped <= 0 ? 1 : capped;
    }
    case NumericEditor::LinearStep:
        return Clamp(v, 1, 255);
    case NumericEditor::SineBase:
    case NumericEditor::LinearBase:
    case NumericEditor::LinearTarget:
        return Clamp(v, -255, 255);
    }
    return v;
}

QString CheckedText(NumericEditor editor, const QString& text, const QString& partnerText) {
    return QString::number(CheckedValue(editor, text, partnerText));
}

std::optional<MinusKeyResult> MinusKey(const QString& text, int caret, int selectionLength) {
    if (caret != 0)
        return std::nullopt;
    if (text.startsWith(u'-'))
        return std::nullopt;
    // The sign replaces the selection: "123" with its first two digits selected becomes "-3", and
    // the caret lands behind the sign.
    const qsizetype removed = selectionLength < 0 ? 0 : selectionLength;
    return MinusKeyResult{QStringLiteral("-") + text.mid(removed), 1};
}
