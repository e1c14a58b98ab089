#pragma once
// A rule's match or answer field: one line of rule text shown over as many lines as it needs,
// so a long answer template can be read whole. A line break is no part of rule text (it is
// written \r\n), so Enter types none and a pasted one becomes a blank.
#include <QPlainTextEdit>

class RuleField : public QPlainTextEdit {
public:
    RuleField(int lines, const QFont& font, QWidget* parent = nullptr);
    QString text() const { return toPlainText(); }
    void setText(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
};
