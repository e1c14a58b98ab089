#pragma once
// Every place the editable data editor lives, built as the program builds it, so that the
// editor's tests run on each: the editor alone, the send window's, the custom send window's
// data, trigger and answer editors, and the receive window's editable editor.
#include "customsend/customSendWindow.h"
#include "data/textEditor.h"
#include "data/windows/receiveWindow.h"
#include "data/windows/sendWindow.h"
#include "platform/qtPlatform.h"

#include <QTabWidget>
#include <QTest>
#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>

struct EditorPlace {
    const char* name;
    // Builds and shows the owner (a window, or the editor itself) and gives its editor.
    std::function<std::unique_ptr<QWidget>(TextEditor*& editor)> make;
};

inline std::ostream& operator<<(std::ostream& os, const EditorPlace& p) {
    return os << p.name;
}

// An editor or view on its own, shown at the data editors' font, not wrapping.
template <typename View> void ShowAlone(View& view, int width = 500, int height = 300) {
    view.setFont(platform::JapaneseFixedFont(12));
    view.SetWordWrap(false);
    view.resize(width, height);
    view.show();
}

// The editor of a shown place, cleared of its window's own hooks (which follow the window's view
// mode selector) and its text, wrapping off and focused: the tests set their own.
inline void ReadyForTest(TextEditor& editor) {
    ASSERT_TRUE(editor.isVisible());
    editor.onKeyDown = nullptr;
    editor.onKeyPress = nullptr;
    editor.SetOnChange({});
    editor.SetWordWrap(false);
    editor.SetText(QString());
    editor.setFocus();
}

namespace editor_places {

inline std::unique_ptr<QWidget> Shown(std::unique_ptr<QWidget> owner) {
    owner->resize(640, 480);
    owner->show();
    return owner;
}

// The custom send window over data of its own, as a session would hold it for the window.
struct OwnCustomSendData {
    CustomSendData data;
};
class CustomSendWithData final : private OwnCustomSendData, public TCustomSendForm {
public:
    CustomSendWithData() : TCustomSendForm(OwnCustomSendData::data) {}
};

inline std::unique_ptr<QWidget> CustomSend(TextEditor*& editor, int which) {
    auto w = std::make_unique<CustomSendWithData>();
    const auto& ui = w->TestControls();
    editor = which == 1 ? ui.Memo1 : which == 2 ? ui.Memo2 : ui.Memo3;
    for (int i = 0; i < ui.PageControl1->count(); ++i)
        if (ui.PageControl1->widget(i)->isAncestorOf(editor))
            ui.PageControl1->setCurrentIndex(i);
    return Shown(std::move(w));
}

} // namespace editor_places

inline constexpr size_t kEditorPlaceCount = 6;

inline const std::array<EditorPlace, kEditorPlaceCount>& EditorPlaces() {
    using namespace editor_places;
    static const std::array<EditorPlace, kEditorPlaceCount> places = {{
        {"Editor",
         [](TextEditor*& editor) {
             auto e = std::make_unique<TextEditor>();
             ShowAlone(*e);
             editor = e.get();
             return std::unique_ptr<QWidget>(std::move(e));
         }},
        {"Send",
         [](TextEditor*& editor) {
             auto w = std::make_unique<TSendForm>();
             editor = w->TestControls().Memo1;
             return Shown(std::move(w));
         }},
        {"CustomData", [](TextEditor*& editor) { return CustomSend(editor, 1); }},
        {"CustomTrigger", [](TextEditor*& editor) { return CustomSend(editor, 2); }},
        {"CustomAnswer", [](TextEditor*& editor) { return CustomSend(editor, 3); }},
        {"ReceiveEditable",
         [](TextEditor*& editor) {
             auto w = std::make_unique<TReceiveForm>();
             w->SetReadOnly(false);
             editor = w->EditableEditor();
             return Shown(std::move(w));
         }},
    }};
    return places;
}

// The place at N of EditorPlaces() as a type, for the suites typed over editors.
template <size_t N> struct EditorPlaceAt {
    using View = TextEditor;
    static std::string Name() { return EditorPlaces()[N].name; }
    static std::unique_ptr<QWidget> Make(TextEditor*& editor) { return EditorPlaces()[N].make(editor); }
};

// A test over every place: `editor` is the place's editor, its window shown.
class PlacedEditor : public ::testing::TestWithParam<EditorPlace> {
protected:
    TextEditor* placed = nullptr;
    std::unique_ptr<QWidget> owner = GetParam().make(placed);
    TextEditor& editor = *placed;

    void SetUp() override {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(owner.get()));
        ReadyForTest(editor);
    }
};

#define INSTANTIATE_EDITOR_PLACES(Fixture)                                                                   \
    INSTANTIATE_TEST_SUITE_P(                                                                                \
        Places, Fixture, ::testing::ValuesIn(EditorPlaces()),                                                \
        [](const ::testing::TestParamInfo<EditorPlace>& info) { return info.param.name; })
