#include "BrandMark.h"

// The outline in JUCE's path string format, generated into the build from resources/brand-mark.path.
extern const char brandMarkOutline[];

juce::AffineTransform brandMarkTransform (juce::Rectangle<int> area)
{
    return juce::RectanglePlacement (juce::RectanglePlacement::centred)
        .getTransformToFit ({ 0.0f, 0.0f, 2048.0f, 426.0f }, area.toFloat());
}

void drawSenvarLogo (juce::Graphics& g, juce::Rectangle<int> area)
{
    // Parsed once per process; even-odd filling turns the two inner outlines into holes.
    static const juce::Path artwork = []
    {
        juce::Path path;
        path.restoreFromString (brandMarkOutline);
        path.setUsingNonZeroWinding (false);
        return path;
    }();

    g.setColour (juce::Colour (0xff00bedc));
    g.fillPath (artwork, brandMarkTransform (area));
}
