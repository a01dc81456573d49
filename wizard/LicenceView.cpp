#include "LicenceView.h"

#include <cmath>

LicenceView::LicenceView()
{
    for (auto* child : getChildren())
        if ((view = dynamic_cast<juce::Viewport*> (child)) != nullptr)
            break;

    // The text lives in the view's one child, which the view moves as it scrolls.
    if (view != nullptr && view->getViewedComponent() != nullptr)
        view->getViewedComponent()->addComponentListener (this);
}

LicenceView::~LicenceView()
{
    if (view != nullptr && view->getViewedComponent() != nullptr)
        view->getViewedComponent()->removeComponentListener (this);
}

float LicenceView::linePitch() const
{
    return getFont().getHeight() * getLineSpacing();
}

float LicenceView::lineTop (int line) const
{
    // Both JUCE 7 and 8 draw line m within the font's height from the top indent plus m pitches,
    // in the scrolled text's coordinates; their text bounds add the line spacing above or below.
    return (float) getTopIndent() + (float) line * linePitch();
}

int LicenceView::lastLine() const
{
    const auto text = getText().trimEnd();

    if (text.isEmpty() || view == nullptr)
        return 0;

    const auto box = getTextBounds ({ text.length() - 1, text.length() }).getBounds();
    const auto centre = (float) box.getCentreY() - (float) getBorder().getTop() + (float) view->getViewPositionY();
    return juce::jmax (0, (int) std::floor ((centre - (float) getTopIndent()) / linePitch()));
}

juce::Array<int> LicenceView::restingPositions() const
{
    juce::Array<int> positions{ 0 };

    if (view == nullptr || view->getViewedComponent() == nullptr || linePitch() <= 0.0f)
        return positions;

    const auto lastBottom = lineTop (lastLine()) + getFont().getHeight();
    const auto farthest = juce::jmax (0, view->getViewedComponent()->getHeight() - view->getViewHeight());

    // Line k at the place of the first line (the position rounded down, so that the line below
    // comes no farther into view than at the start), until the last line is whole; or the
    // farthest the view goes.
    for (int k = 1; lastBottom > (float) (positions.getLast() + view->getViewHeight()) && positions.getLast() < farthest; ++k)
        positions.add (juce::jmin (farthest, (int) std::floor ((float) k * linePitch() + 0.001f)));

    return positions;
}

void LicenceView::componentMovedOrResized (juce::Component&, bool, bool)
{
    // Not while the view is still moving: it would undo a position set from inside its move.
    if (! snapping)
        triggerAsyncUpdate();
}

void LicenceView::handleAsyncUpdate()
{
    if (view == nullptr)
        return;

    const auto y = view->getViewPositionY();
    const auto positions = restingPositions();
    auto target = positions.getLast();

    if (y <= restingY)
    {
        // Up, or the text changed: the nearest resting position at or above.
        for (int i = positions.size(); --i >= 0;)
        {
            if (positions.getUnchecked (i) <= y)
            {
                target = positions.getUnchecked (i);
                break;
            }
        }
    }
    else
    {
        // Down: at or below, so that a small step of the wheel still moves on.
        for (const auto p : positions)
        {
            if (p >= y)
            {
                target = p;
                break;
            }
        }
    }

    restTo (target);
}

void LicenceView::restTo (int y)
{
    restingY = y;

    if (y != view->getViewPositionY())
    {
        const juce::ScopedValueSetter<bool> guard (snapping, true);
        view->setViewPosition (view->getViewPositionX(), y);
    }

    repaint();
}

bool LicenceView::keyPressed (const juce::KeyPress& key)
{
    // A read-only TextEditor leaves these keys alone; here they scroll, from line to line.
    const auto code = key.getKeyCode();
    const auto modifiers = key.getModifiers().withoutMouseButtons();
    const auto plain = modifiers == juce::ModifierKeys();
    const auto ctrl = modifiers == juce::ModifierKeys (juce::ModifierKeys::commandModifier);
    const auto positions = restingPositions();

    if (view == nullptr || ! (plain || (ctrl && (code == juce::KeyPress::homeKey || code == juce::KeyPress::endKey))))
        return TextEditor::keyPressed (key);

    // From the resting position at or above the view, should a move not have come to rest yet.
    auto here = positions.size() - 1;

    while (here > 0 && positions.getUnchecked (here) > view->getViewPositionY())
        --here;

    // A page keeps its last line in view as the next page's first.
    const auto page = juce::jmax (1, (int) ((float) (view->getViewHeight() - getTopIndent()) / linePitch()) - 1);
    int next = -1;

    if (code == juce::KeyPress::downKey)
        next = here + 1;
    else if (code == juce::KeyPress::upKey)
        next = here - 1;
    else if (code == juce::KeyPress::pageDownKey)
        next = here + page;
    else if (code == juce::KeyPress::pageUpKey)
        next = here - page;
    else if (code == juce::KeyPress::homeKey)
        next = 0;
    else if (code == juce::KeyPress::endKey)
        next = positions.size() - 1;
    else
        return TextEditor::keyPressed (key);

    restTo (positions[juce::jlimit (0, positions.size() - 1, next)]);
    return true;
}

void LicenceView::paintOverChildren (juce::Graphics& g)
{
    // Scrolled, the top indent holds the end of the line above, and the bottom may hold the top
    // of an accent of the line below: blank both, as they are at the start.
    if (view != nullptr && view->getViewPositionY() > 0)
    {
        const auto y = (float) view->getViewPositionY();
        const auto pitch = linePitch();
        // Half a pixel of slack: the resting positions are whole pixels, the lines' places are not.
        const auto first = (int) std::ceil ((y - 0.5f) / pitch);
        const auto last = (int) std::floor ((y + (float) view->getViewHeight() - (float) getTopIndent() - getFont().getHeight()) / pitch);
        const auto topBand = (int) std::floor (lineTop (first) - y);
        const auto bottomBand = (int) std::ceil (lineTop (last) + getFont().getHeight() - y);

        juce::Graphics::ScopedSaveState state (g);
        juce::RectangleList<int> bands (view->getBounds().withWidth (view->getViewWidth()).withHeight (topBand));
        bands.add (view->getBounds().withWidth (view->getViewWidth()).withTrimmedTop (bottomBand));
        g.reduceClipRegion (bands);
        getLookAndFeel().fillTextEditorBackground (g, getWidth(), getHeight(), *this);
    }

    TextEditor::paintOverChildren (g);
}
