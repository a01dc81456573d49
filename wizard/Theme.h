#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace palette
{
/** The accent colour. */
extern const juce::Colour cyan;
/** Light text on the dark background. */
extern const juce::Colour paper;
} // namespace palette

/** The wizard's text font at height, bold or regular; the theme gives it the embedded body face.
    On JUCE 8 with JUCE 7's metrics, so that both lines lay the texts out alike. */
juce::Font bodyFont (float height, bool bold = false);

/** A typeface made from font file bytes, or null when they hold no usable face. */
juce::Typeface::Ptr typefaceFromData (const void* data, size_t size);

/** Readies the wizard's text on threads of its own, beside the message thread: on JUCE 8 its
    Unicode tables are inflated (beginPreparingTextTables, which opens no file and touches no font,
    so it may run while the message thread connects to the display), and the two embedded faces
    are made (beginPreparingFaces). The next Theme takes the faces.

    Making the faces opens files (fontconfig's configuration): start it only once the display is
    connected. JUCE's display start on Linux runs the desktop's settings tool as a child process
    and closes that child's pipe twice, which closes whatever another thread opened meanwhile.

    Until awaitPreparedFaces() returns, JUCE's font list belongs to those threads: call begin
    before anything else lays out text or makes a font, await before the first window, and end
    before JUCE shuts down (it also drops faces that no Theme took). Each may come more than once,
    and await and end without a beginning; a Theme awaits by itself. Await tells whether faces wait
    for a Theme. */
void beginPreparingTextTables();
void beginPreparingFaces();
bool awaitPreparedFaces();
void endFacePreparation();

/** The wizard's look-and-feel: the embedded body fonts for every text, the editor colours and
    its own push buttons and check box, each with a focus ring while it has the keyboard focus.
    A button whose "primary" property is true is drawn as the primary one. */
class Theme : public juce::LookAndFeel_V4
{
public:
    Theme();
    ~Theme() override;

    /** The bold face for a bold font, the regular one for every other; nothing else counts. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) override;

    /** The editors' outline as LookAndFeel_V4 draws it, with the focused outline for a read-only
        editor too: the licence text takes focus so that the keyboard can scroll it. */
    void drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;

    /** The editors' background as LookAndFeel_V4 fills it, but as a float rectangle: under the
        window's 0.75 scale a whole-unit fill is rounded outwards to whole pixels. */
    void fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;

private:
    juce::Typeface::Ptr regularFace, boldFace;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Theme)
};
