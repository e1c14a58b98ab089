/*
 * Puts a project's custom send part into live settings; assigning the base alone keeps s's other
 * fields.
 */
#include "project/projectCustomSend.h"

void ApplyProjectCustomSend(const ProjectData& d, CustomSendSettings& s, CustomSendData& data) {
    static_cast<CustomSendValues&>(s) = d.custom;
    data.data = d.customData;
    ++s.dataVersion;
    data.pages = d.triggerPages;
    if (data.pages.empty())
        data.pages.emplace_back();
}
