#pragma once

#include "wizard/Panel.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

/** Shows the 1000 x 650 wizard panel at three-quarter size in a 750 x 488 area. */
class ScaledPanel : public juce::Component
{
public:
    ScaledPanel (Language language, bool update);
    ~ScaledPanel() override;

    std::unique_ptr<Panel> panel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScaledPanel)
};
