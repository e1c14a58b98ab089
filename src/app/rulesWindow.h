#pragma once
// The response rules window "応答ルール": the rule list and the selected rule's match, answer and
// actions, the connection actions, the switch for them all, each mistake shown at its field with
// its place and reason, and a preview of what a sample request would be answered. "適用" hands
// the rules to their owner (the session); until then the rules that run stay as they were.
#include "platform/codePage.h"
#include "rules/ruleSet.h"

#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class RuleField;
class QTabWidget;

class TRulesForm : public QWidget {
public:
    explicit TRulesForm(QWidget* parent = nullptr);

    // Shows a rule set (the session's, or a loaded project's) as not edited.
    void ShowRules(const rules::RuleSet& set);
    const rules::RuleSet& Edited() const { return edited; }
    // Told the edited set on "適用".
    void SetApply(std::function<void(const rules::RuleSet&)> f) { apply = std::move(f); }
    // Whether the connection speaks in datagrams: the sample is then one datagram.
    void SetDatagrams(std::function<bool()> f) { datagrams = std::move(f); }
    // The peer's code page: rule texts are compiled and the preview's bytes read in it.
    void SetTextCode(std::function<platform::TextCode()> f) { textCode = std::move(f); }
    // Hands the edited rules over; those in error are left out by the session and stay marked.
    void Apply();
    // Edits not handed over yet.
    bool HasUnapplied() const;
    // Another page beside the rules (the device script's).
    void AddPage(QWidget* page, const QString& title);

    struct Controls {
        QCheckBox* on;
        QListWidget* list;
        QPushButton *add, *remove, *up, *down;
        QCheckBox* enabled;
        QComboBox* kind; // "16進" / "テキスト"
        RuleField* match;
        QLabel* matchError;
        QCheckBox *ignoreCase, *anyLineEnd;
        RuleField* answer;
        QLabel* answerError;
        QSpinBox *delay, *jitter;
        QCheckBox *closeAfter, *consumeOnly;
        QLineEdit *greeting, *periodic;
        QLabel* actionsError;
        QSpinBox* periodicMs;
        QLineEdit* sample;
        QLabel* sampleError;
        QPlainTextEdit* preview;
        QLabel* status; // the count of mistakes, or that the list compiles
        QPushButton* applyButton;
    };
    const Controls& TestControls() const { return ui; }

protected:
    void showEvent(QShowEvent* event) override; // the transport may have changed: preview again
    // With edits not applied: "適用", "破棄" (back to the rules that run) or "キャンセル".
    void closeEvent(QCloseEvent* event) override;

private:
    void Build();
    void Select(int row);
    void FromEditors(); // the selected rule's editors into edited
    void Refresh();     // list texts, errors, preview
    QString RowText(int i) const;

    rules::RuleSet edited;
    rules::RuleSet applied; // what the session runs, as last shown or handed over
    // Per rule: added and not typed into yet, so its empty match is no mistake to show.
    std::vector<char> fresh;
    bool appliedWithErrors = false;
    int selected = -1;
    bool showing = false; // editors being filled: their signals change nothing
    std::function<void(const rules::RuleSet&)> apply;
    std::function<bool()> datagrams;
    std::function<platform::TextCode()> textCode;
    Controls ui{};
    QTabWidget* pages = nullptr;
};
