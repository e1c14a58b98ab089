#pragma once
// The picture of what a start would send on the sine or linear page: the byte values as they
// go out (after the low-8-bit wrap), one run or one period, computed by the tick's own steps.
#include "customsend/sequences.h"

#include <QWidget>
#include <vector>

class SequencePreview : public QWidget {
    Q_OBJECT
public:
    SequencePreview(int page, QWidget* parent = nullptr);
    // Computes the values again from the settings now in the editors.
    void Update(const CustomSendSettings& settings);
    const std::vector<uint8_t>& Bytes() const { return bytes; }
    QSize sizeHint() const override { return {192, 108}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int page;
    std::vector<uint8_t> bytes;
    int baseLine = -1; // the sine's 基準値 as a byte, for its labelled centre line
};
