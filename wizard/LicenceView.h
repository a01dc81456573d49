#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The licence text: a read-only TextEditor whose view rests only where it shows whole lines.

    Wherever the wheel, the scroll bar or the keys leave it, the view moves on, in the direction
    it was going, to the next line boundary: there the first line sits where the first line of the
    text sits at the start, below the top indent, and the indent stays blank. The last position
    shows the last line whole. */
class LicenceView : public juce::TextEditor,
                    private juce::ComponentListener,
                    private juce::AsyncUpdater
{
public:
    LicenceView();
    ~LicenceView() override;

    void paintOverChildren (juce::Graphics& g) override;
    /** Up and Down scroll a line, Page Up and Page Down a page, Home and End to the ends. */
    bool keyPressed (const juce::KeyPress& key) override;

    /** The view positions where it may rest, from 0 to the one that shows the last line. */
    juce::Array<int> restingPositions() const;

private:
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;
    /** Moves the view on to the resting position in the direction it went. */
    void handleAsyncUpdate() override;
    void restTo (int y);
    float linePitch() const;
    /** The top of a line's glyphs, in the scrolled text's coordinates. */
    float lineTop (int line) const;
    /** The number of the text's last line that holds more than white space. */
    int lastLine() const;

    juce::Viewport* view = nullptr;
    int restingY = 0;
    bool snapping = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LicenceView)
};
