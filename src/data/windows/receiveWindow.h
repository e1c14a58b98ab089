#pragma once
// The receive window: shows the selected channel's received bytes in one of the three
// view modes. Lives docked in the main window; closing it docks it back.
#include "data/windows/dockedDataWindow.h"

class EngineUi;
class QComboBox;
class QLabel;
class QPushButton;
class LineTextView;

class TReceiveForm : public DockedDataWindow {
    Q_OBJECT
public:
    explicit TReceiveForm(QWidget* parent = nullptr);
    void SetEngine(EngineUi* ui) { engine = ui; }

    int ViewMode() const;
    void ComboBox1Select(int index);
    void Button1Click();
    // Appends received text at the end and keeps the end in sight.
    void AppendReceived(const QString& text);

    QLabel* Panel1;
    QComboBox* ComboBox1;
    QPushButton* Button1;
    LineTextView* Memo1; // read-only, built for fast appends

private:
    EngineUi* engine = nullptr;
};
