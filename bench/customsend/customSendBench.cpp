// The trigger check of one acting tick over 1000 channels with 16 enabled pages and no
// match, and a data-page tick with a short and a long block (parsed once, or, for
// comparison, parsed again on every tick).
#include "customsend/customSendData.h"
#include "customsend/sendTick.h"
#include "customsend/triggerPages.h"
#include "data/codec.h"
#include "data/fakeDataEditor.h"

#include <array>
#include <benchmark/benchmark.h>

namespace {

constexpr int kChannels = 1000;
std::array<ByteBuffer, kTriggerMarkCount> buffers;
CustomSendData custom;

// 16 enabled pages with 4-byte triggers starting with 'A'..'P'.
void SetUpPages() {
    custom = CustomSendData{};
    custom.pages.clear();
    for (int i = 0; i < 16; ++i)
        custom.pages.push_back(
            TRIGGERDATA{ByteBuffer{uint8_t('A' + i), 'x', 'y', 'z'}, ByteBuffer{'!'}, true});
}

// Every channel has 0.1 to 4 KiB received before the start, then `pending` bytes since:
// spaces, or (nearMiss) each trigger's first byte followed by the wrong bytes.
void SetUpChannels(int pending, bool nearMiss) {
    for (int c = 0; c < kChannels; ++c)
        buffers[size_t(c)].assign(size_t(100 + c * 37 % 4000), ' ');
    SetTriggerMarksToLengths(buffers, custom.marks);
    for (int c = 0; c < kChannels; ++c) {
        ByteBuffer& b = buffers[size_t(c)];
        for (int i = 0; i < pending; ++i)
            b.push_back(nearMiss && i < 16 ? uint8_t('A' + i) : uint8_t(' '));
    }
}

TriggerChannels ServerChannels(int* answers) {
    TriggerChannels channels;
    channels.buffers = buffers;
    channels.first = 0;
    channels.count = kChannels;
    channels.isAnswered = [](int) { return true; };
    channels.send = [answers](int, const ByteBuffer&) { ++*answers; };
    return channels;
}

void RunTriggerCheck(benchmark::State& state, int pending, bool nearMiss, bool remembered = false) {
    SetUpPages();
    SetUpChannels(pending, nearMiss);
    int answers = 0;
    TriggerChannels channels = ServerChannels(&answers);
    TriggerCheckMemo memo;
    if (remembered)
        channels.memo = &memo; // as the application checks: earlier misses are remembered
    for (auto _ : state)
        benchmark::DoNotOptimize(CheckTriggers(channels, custom.pages, custom.marks));
    if (answers != 0)
        state.SkipWithError("a trigger matched");
}

// The idle case: nothing arrived since the start.
void BM_TriggerCheck_NoNewData(benchmark::State& state) {
    RunTriggerCheck(state, 0, false);
}
// Every channel holds unconsumed bytes that never match; they are searched again each tick.
void BM_TriggerCheck_PendingSpaces(benchmark::State& state) {
    RunTriggerCheck(state, int(state.range(0)), false);
}
void BM_TriggerCheck_PendingNearMiss(benchmark::State& state) {
    RunTriggerCheck(state, int(state.range(0)), true);
}
// The same with the misses of earlier ticks remembered (the application's way).
void BM_TriggerCheck_PendingSpacesRemembered(benchmark::State& state) {
    RunTriggerCheck(state, int(state.range(0)), false, true);
}
void BM_TriggerCheck_PendingNearMissRemembered(benchmark::State& state) {
    RunTriggerCheck(state, int(state.range(0)), true, true);
}
BENCHMARK(BM_TriggerCheck_NoNewData)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TriggerCheck_PendingSpacesRemembered)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TriggerCheck_PendingNearMissRemembered)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TriggerCheck_PendingSpaces)->Arg(4)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TriggerCheck_PendingNearMiss)->Arg(64)->Unit(benchmark::kMicrosecond);

// A data-page tick with repeat and interval 0; the data editor holds the block in hex.
void RunDataTick(benchmark::State& state, bool changeEveryTick) {
    custom = CustomSendData{};
    ByteBuffer block(size_t(state.range(0)));
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i * 7);
    FakeDataEditor memo(FormatBytes(block, kViewHex));
    CustomSendPorts ports;
    ports.sendByte = [](uint8_t) { return true; };
    ports.parseData = [&](ByteBuffer& into) { ParseEditor(kViewHex, memo, into); };
    CustomSendTicker ticker(custom, ports);
    CustomSendSettings settings;
    settings.page = kPageData;
    settings.interval = QStringLiteral("0");
    settings.repeat = true;
    uint32_t now = 0;
    ticker.SetSending(true, now);
    for (auto _ : state) {
        if (changeEveryTick)
            ++settings.dataVersion;
        benchmark::DoNotOptimize(ticker.SendTick(++now, settings));
    }
    if (custom.data != block)
        state.SkipWithError("the block was not parsed back");
}

void BM_DataTick(benchmark::State& state) {
    RunDataTick(state, false);
}
void BM_DataTick_ParsedEveryTick(benchmark::State& state) {
    RunDataTick(state, true);
}
BENCHMARK(BM_DataTick)->Arg(10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DataTick_ParsedEveryTick)->Arg(10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
