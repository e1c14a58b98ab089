#include "project/projectCustomSend.h"

#include "customsend/customSendObjects.h"

void ApplyProjectCustomSend(const ProjectData& d, CustomSendSettings& s) {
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
    customData = d.customData;
    ++s.dataVersion;
    triggerPages.clear();
    triggerPages.reserve(d.triggerPages.size());
    for (const ProjectPage& page : d.triggerPages)
        triggerPages.push_back(TRIGGERDATA{page.trigger, page.sendData, page.enabled});
    if (triggerPages.empty())
        triggerPages.emplace_back();
}
