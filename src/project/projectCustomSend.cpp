#include "project/projectCustomSend.h"

void ApplyProjectCustomSend(const ProjectData& d, CustomSendSettings& s, CustomSendData& data) {
    s.interval = d.customInterval;
    s.repeat = d.customRepeat;
    s.randomMax = d.customRandomMax;
    s.randomMin = d.customRandomMin;
    s.sineAmplitude = d.customSinMax;
    s.sineBase = d.customSinBase;
    s.sineStep = d.customSinStep;
    s.linearBase = d.customLinearBase;
    s.linearTarget = d.customLinearTarget;
    s.linearStep = d.customLinearStep;
    s.linearTurn = d.customLinearTurn;
    data.data = d.customData;
    ++s.dataVersion;
    data.pages = d.triggerPages;
    if (data.pages.empty())
        data.pages.emplace_back();
}
