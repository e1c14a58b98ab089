#pragma once
// The device script page of the response rules window: the script's text, loaded from and saved
// to a .lua file; "適用" hands it to the session, and what did not compile or failed is shown in
// place (the message and its line marked). The errors of the running script come in while the
// page is shown.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

class ScriptPage : public QWidget {
public:
    struct Needs {
        // Applies a text (blank: no script); false with *message when it did not run.
        std::function<bool(const std::string& text, std::string* message)> apply;
        // The errors of the running script, the latest last, and how many there were in all.
        std::function<std::vector<std::string>()> errors;
        std::function<uint64_t()> errorCount;
        // A .lua file to open or to save to; empty when the user cancels. Unset: a file dialog.
        std::function<QString(bool save)> chooseFile;
    };

    explicit ScriptPage(QWidget* parent = nullptr);
    void SetNeeds(Needs needs);

    // Shows a script (the session's, or a loaded project's) as not edited.
    void ShowScript(const std::string& text);
    // What applying it said: the message, and when it did not run, its line marked.
    void ShowOutcome(bool ok, const std::string& message);
    void Apply();
    bool HasUnapplied() const;
    // The line "script:N: ..." names, 0 for none.
    static int ErrorLine(const std::string& message);

    struct Controls {
        QPlainTextEdit* editor;
        QPushButton *load, *save, *applyButton;
        QLabel* status;
        QPlainTextEdit* errors; // of the running script
    };
    const Controls& TestControls() const { return ui; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Load();
    void Save();
    void MarkLine(int line); // 0: none
    void ShowErrors();

    Needs needs;
    Controls ui{};
    QString applied;
    uint64_t errorsShown = 0;
    QTimer* watch; // while shown: the running script's errors
};
