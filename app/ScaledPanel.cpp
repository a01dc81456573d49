#include "ScaledPanel.h"

ScaledPanel::ScaledPanel (Language language, bool update)
    : panel (std::make_unique<Panel> (language, update))
{
    addAndMakeVisible (*panel);
    // The transform scales painting and mouse input alike; the panel keeps its own 1000 x 650 bounds.
    panel->setTransform (juce::AffineTransform::scale (0.75f));
    // 650 x 0.75 is 487.5: round up so that the last row of the panel is not cut off.
    setSize (750, 488);
}

ScaledPanel::~ScaledPanel()
{
    // The panel goes while this is still a whole component: it is a child of it.
    panel.reset();
}
