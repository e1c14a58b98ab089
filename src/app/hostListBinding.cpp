#include "app/hostListBinding.h"

#include "net/hostList.h"
#include "net/qrSocket.h"
#include "widgets/addressBox.h"

namespace {

// An editable combo box empties or overwrites its text when its list changes; the host list
// changes the text only by selecting.
class BoxItems final : public net::HostListBox {
public:
    explicit BoxItems(AddressBox& b) : box(b) {}
    void ClearItems() override {
        const QString text = box.currentText();
        box.clear();
        box.setEditText(text);
    }
    void AddItem(const std::u16string& item) override {
        const QString text = box.currentText();
        box.addItem(QString::fromStdU16String(item));
        box.setEditText(text);
    }
    void SelectItem(int index) override { box.setCurrentIndex(index); }

private:
    AddressBox& box;
};

} // namespace

void FillHostList(AddressBox& box, qrSocket& endpoint) {
    BoxItems items(box);
    net::FillHostList(items, endpoint.EnumNetworkHosts(endpoint.WorkgroupName()));
}
