/*
 * Shows a plug's GUI inside a JUCE editor and carries events both ways. Input and painting first
 * go through validateGUI, which creates the GUI on demand, and then call it inside guardedEntry.
 * Pixels travel from the GUI's draw through a list of dirty rectangles into fBackingImage and from
 * there to the screen. Three coordinate spaces meet here: plug units, component pixels (plug units
 * times fZoom) and image pixels (plug units times fRetinaFactor). updateEditorSize keeps the
 * stored sizes and fZoom in step with the plug; it runs in the constructor and whenever moveTo
 * does.
 */
#include "PlugWrap/JUCE/Editor/JuceWrapEditorComponent.h"

#include "LogUtils/Trace.h"
#include "PlugWrap/EntryGuard.h"
#include "PlugWrap/JUCE/JuceWrapFilter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// Negative means not read yet; a real scale factor is positive, so -1 cannot be mistaken for one.
std::atomic<float> gDesktopScale{-1.0f};

// The text ends at its first zero character, as c_str() hands over no length. Both sides use
// 16-bit units, so the cast changes only the pointer's type.
juce::String fromWide(const PlugWrap::tWideText& iText)
{
    return juce::String(
        juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(iText.c_str())));
}

PlugWrap::tWideText toWide(const juce::String& iText)
{
    return PlugWrap::tWideText(reinterpret_cast<const char16_t*>(iText.toUTF16().getAddress()));
}

} // namespace

void registerJuceWrapEditor()
{
    setJuceWrapEditorFactory([](JuceWrapFilter& iFilter) { return new JuceWrapEditorComponent(iFilter); });
}

bool JuceWrapEditorComponent::desktopScaleAboveOne()
{
    // The Desktop is asked once and its factor kept until resetDesktopScaleCache. Exactly 1.0
    // gives false, 1.25 gives true.
    float scale = gDesktopScale.load();
    if (scale < 0.0f)
    {
        scale = juce::Desktop::getInstance().getGlobalScaleFactor();
        gDesktopScale.store(scale);
    }
    return scale > 1.0f;
}

void JuceWrapEditorComponent::resetDesktopScaleCache()
{
    gDesktopScale.store(-1.0f);
}

// The filter must already have its plug, since the pointer is dereferenced at once.
JuceWrapEditorComponent::JuceWrapEditorComponent(JuceWrapFilter& iFilter)
    : JuceWrapEditorComponent(iFilter, *iFilter.getPlug())
{
}

JuceWrapEditorComponent::JuceWrapEditorComponent(juce::AudioProcessor& iProcessor, PlugWrap::iPlug& iPlug)
    : juce::AudioProcessorEditor(iProcessor), fPlug(iPlug)
{
    // Only a starting value: paint replaces it when draw reports another density.
    fRetinaFactor = desktopScaleAboveOne() ? 2 : 1;
    updateEditorSize();
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(false);
}

// The popup holds a pointer to this editor, and the dirty rectangles point at pixels the GUI
// supplied, so both go before the GUI does.
JuceWrapEditorComponent::~JuceWrapEditorComponent()
{
    fPopup.reset();
    fDirty.clear();
    fBackingImage = juce::Image();
    // Through iGUI's destructor: a GUI proxy tells its owner the GUI closed.
    guardedEntry("JuceWrapEditorComponent::~JuceWrapEditorComponent", [&] { fGUI.reset(); });
}

// Creates the GUI on first need and tells whether there is one. If createGUI throws or returns
// null, fGUI stays empty and the next call tries again, so false means there is nothing to call
// for now.
bool JuceWrapEditorComponent::validateGUI()
{
    if (fValidating)
        return false; // called from inside the GUI's own creation
    fValidating = true;
    try
    {
        if (!fGUI)
        {
            fGUI.reset(fPlug.createGUI(this));
            fPopup = std::make_unique<PopupTextEditor>(getName(), this);
        }
        fValidating = false;
        return fGUI != nullptr;
    }
    catch (const std::exception& e)
    {
        fValidating = false;
        // Logged by the throw convention, but not thrown on: no toolkit
        // callback would catch it, and the host must not see it.
        try
        {
            PEVREL_THROW(std::runtime_error(e.what()));
        }
        catch (const std::exception&)
        {
        }
    }
    catch (...)
    {
        fValidating = false;
        try
        {
            PEVREL_THROW(std::runtime_error("JuceWrapEditorComponent::validateGUI() Unknown exception"));
        }
        catch (const std::exception&)
        {
        }
    }
    return false;
}

void JuceWrapEditorComponent::updateEditorSize()
{
    const int w = fPlug.getWidth();
    const int h = fPlug.getHeight();
    const float z = fPlug.getZoom();
    const int sw = static_cast<int>(static_cast<float>(w) * z);
    const int sh = static_cast<int>(static_cast<float>(h) * z);
    // The zoom in force comes from the truncated width, so it matches the real pixels: 333 units
    // at zoom 1.5 give 499 pixels and an fZoom of 499 / 333, about 1.4985. A width of 0 keeps the
    // old zoom and avoids the division.
    if (w > 0)
        fZoom = static_cast<float>(sw) / static_cast<float>(w);
    if (sw != fScaledWidth || sh != fScaledHeight)
    {
        fScaledWidth = sw;
        fScaledHeight = sh;
        setSize(sw, sh);
        // This repaint takes plug units and reads fZoom and the scaled size, so those are set
        // first.
        repaint(0, 0, w, h);
        fImageInvalid = true;
    }
    // The GUI works in unscaled units, so setSize reaches it when the plug's own size changes; a
    // mere zoom change does not call it.
    if (w != fPlugWidth || h != fPlugHeight)
    {
        fPlugWidth = w;
        fPlugHeight = h;
        if (validateGUI())
            guardedEntry("JuceWrapEditorComponent::setSize", [&] { fGUI->setSize(w, h); });
    }
}

void JuceWrapEditorComponent::paint(juce::Graphics& ioGraphics)
{
    if (!validateGUI())
        return;
    // The clip is in component pixels, while the GUI is asked in plug units. The corner is rounded
    // down: at zoom 1.5 a clip starting at 100 gives 66, not 67.
    const juce::Rectangle<int> clip = ioGraphics.getClipBounds();
    const float inverse = 1.0f / fZoom;
    const int x = std::max(0, static_cast<int>(std::floor(static_cast<float>(clip.getX()) * inverse)));
    const int y = std::max(0, static_cast<int>(std::floor(static_cast<float>(clip.getY()) * inverse)));
    const int w = std::min(fPlugWidth, static_cast<int>(std::floor(static_cast<float>(clip.getWidth()) * inverse)));
    const int h = std::min(fPlugHeight, static_cast<int>(std::floor(static_cast<float>(clip.getHeight()) * inverse)));

    // Emptied so that no rectangle of an earlier paint remains in the list.
    fDirty.clear();
    const float scale = ioGraphics.getInternalContext().getPhysicalPixelScaleFactor();
    bool retina = false;
    // The lambda always returns true, so false can only be the fallback: the draw did not
    // complete, and its rectangles are not used.
    if (!guardedEntry("JuceWrapEditorComponent::paint", false, [&] {
            fGUI->draw(x, y, w, h, fDirty, scale, retina);
            return true;
        }))
        return;
    // The density is known only after draw, so the image is sized here. When the factor goes from
    // 1 to 2, a 400 x 300 plug needs an 800 x 600 image.
    const int factor = retina ? 2 : 1;
    if (factor != fRetinaFactor)
    {
        fRetinaFactor = factor;
        fImageInvalid = true;
    }
    if (fImageInvalid && fPlugWidth > 0 && fPlugHeight > 0)
    {
        // The last argument leaves the new image uncleared, so its pixels mean nothing until
        // copyPixelsToImage has written them.
        fBackingImage = juce::Image(juce::Image::ARGB, fPlugWidth * fRetinaFactor, fPlugHeight * fRetinaFactor, false);
        fImageInvalid = false;
    }
    if (!fBackingImage.isValid())
        return;
    // The copies are finished before the first rectangle is drawn, so where two overlap both show
    // the final pixels.
    for (const PlugWrap::cDirtyRect& r : fDirty)
        copyPixelsToImage(r.fX, r.fY, r.fW, r.fH, r.fPixels, r.fRowStride);

    // Leads from image pixels to component pixels: at zoom 1.5 a double-density image is drawn at
    // 0.75, so an area starting at 200 lands at 150. Double density at zoom 2 gives 1 and takes
    // the unscaled path below.
    const float f = (retina ? 0.5f : 1.0f) * fZoom;
    for (const PlugWrap::cDirtyRect& r : fDirty)
    {
        const juce::Rectangle<int> area =
            juce::Rectangle<int>(r.fX, r.fY, r.fW, r.fH).getIntersection(fBackingImage.getBounds());
        if (area.isEmpty())
            continue;
        // In the scaled branch the clipped image counts from its own corner at 0, 0, so the area's
        // scaled position has to be added after the scaling.
        if (f == 1.0f)
            ioGraphics.drawImage(fBackingImage, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                 area.getX(), area.getY(), area.getWidth(), area.getHeight());
        else
            ioGraphics.drawImageTransformed(
                fBackingImage.getClippedImage(area),
                juce::AffineTransform::scale(f).translated(static_cast<float>(area.getX()) * f,
                                                           static_cast<float>(area.getY()) * f));
    }
}

void JuceWrapEditorComponent::copyPixelsToImage(int iX, int iY, int iW, int iH, const uint32_t* iPixels,
                                                int iRowStride)
{
    const int imageWidth = fBackingImage.getWidth();
    const int imageHeight = fBackingImage.getHeight();
    // This is only reported; the clipping below still copies the part that fits.
    if (iX < 0 || iY < 0 || iW <= 0 || iH <= 0 || iX + iW > imageWidth || iY + iH > imageHeight)
        tracePrintf("JuceWrapEditorComponent::copyPixelsToImage assertion: rectangle %d, %d, %d x %d outside the "
                    "image %d x %d",
                    iX, iY, iW, iH, imageWidth, imageHeight);
    if (iPixels == nullptr || !fBackingImage.isValid())
        return;
    const int x0 = std::max(iX, 0);
    // In an image 400 wide, iX 390 with iW 20 leaves a width of 10. With iX -3 and iW 20, x0 is 0
    // and the width 17, and the source pointer moves 3 pixels, 12 bytes, to the right.
    const int width = std::min(iX + iW, imageWidth) - x0;
    const int y0 = std::max(iY, 0);
    const int height = std::min(iY + iH, imageHeight) - y0;
    if (width <= 0 || height <= 0)
        return;
    // The source starts at the rectangle's own corner: a clipped part moves
    // into it.
    const auto* source = reinterpret_cast<const uint8_t*>(iPixels) + static_cast<std::ptrdiff_t>(y0 - iY) * iRowStride +
                         static_cast<std::ptrdiff_t>(x0 - iX) * 4;
    juce::Image::BitmapData data(fBackingImage, x0, y0, width, height, juce::Image::BitmapData::writeOnly);
    for (int row = 0; row < height; ++row)
    {
        // An ARGB pixel takes 4 bytes, the same as one uint32_t of the source. iRowStride counts
        // bytes too, so it is added to a byte pointer.
        std::memcpy(data.getLinePointer(row), source, static_cast<size_t>(width * data.pixelStride));
        source += iRowStride;
    }
}

// Shared by move, drag, button and wheel events, so the GUI hears where the pointer is before it
// hears what happens there.
void JuceWrapEditorComponent::moveTo(const juce::MouseEvent& iEvent)
{
    if (validateGUI())
    {
        const float inverse = 1.0f / fZoom;
        const float x = iEvent.position.x * inverse;
        const float y = iEvent.position.y * inverse;
        // A press on the spot of the last move brings no second mouseMove. The stored point also
        // serves performExternalDragDropOfFiles for its mouse up.
        if (x != fLastX || y != fLastY)
        {
            fLastX = x;
            fLastY = y;
            guardedEntry("JuceWrapEditorComponent::mouseMove", [&] { fGUI->mouseMove(x, y); });
        }
    }
    // Runs even without a GUI or a new position, so a size or zoom the plug has changed is picked
    // up here.
    guardedEntry("JuceWrapEditorComponent::updateEditorSize", [&] { updateEditorSize(); });
}

void JuceWrapEditorComponent::mouseMove(const juce::MouseEvent& iEvent)
{
    moveTo(iEvent);
}

void JuceWrapEditorComponent::mouseDrag(const juce::MouseEvent& iEvent)
{
    moveTo(iEvent);
}

void JuceWrapEditorComponent::mouseDown(const juce::MouseEvent& iEvent)
{
    moveTo(iEvent);
    // fZoom is read afresh because moveTo may just have changed it.
    mouseButtonDown(iEvent.mods, iEvent.position.x / fZoom, iEvent.position.y / fZoom);
}

void JuceWrapEditorComponent::mouseUp(const juce::MouseEvent& iEvent)
{
    moveTo(iEvent);
    mouseButtonUp(iEvent.mods, iEvent.position.x / fZoom, iEvent.position.y / fZoom);
}

// Presses one button, numbered 0 for left, 1 for right and 2 for middle. fButtonDown marks the
// buttons the GUI has been told are down, and mouseButtonUp clears the marks.
bool JuceWrapEditorComponent::mouseButtonDown(const juce::ModifierKeys& iModifiers, float iX, float iY)
{
    if (!validateGUI())
        return false;
    if (iModifiers.isAnyMouseButtonDown() && fPopup && fPopup->isTextEditorVisible())
        fPopup->returnAndHide(); // the click accepts the text
    const bool pressed[3] = {iModifiers.isLeftButtonDown(), iModifiers.isRightButtonDown(),
                             iModifiers.isMiddleButtonDown()};
    // No button at all: nothing to press (and nothing to release first).
    if (!pressed[0] && !pressed[1] && !pressed[2])
        return false;
    int button = -1;
    // The modifiers list every held button, so the new one is the first without a mark: with left
    // held and marked, a press of right finds 1.
    for (int b = 0; b < 3 && button < 0; ++b)
        if (pressed[b] && !fButtonDown[b])
            button = b;
    if (button < 0)
    {
        // Every pressed button is marked down: the GUI missed an up.
        mouseButtonUp(iModifiers, iX, iY);
        // The release above cleared the mark of a button that is still pressed, so this second
        // pass finds it and goes no deeper.
        return mouseButtonDown(iModifiers, iX, iY);
    }
    fButtonDown[button] = true;
    return guardedEntry("JuceWrapEditorComponent::mouseButtonDown", false,
                        [&] { return fGUI->mouseDown(iX, iY, button); });
}

// JUCE's mouse up carries the buttons as they were just before the release, so the released one is
// still set here. With several set, left wins over right and right over middle; -1 means none.
int JuceWrapEditorComponent::releasedButton(const juce::ModifierKeys& iModifiers)
{
    if (iModifiers.isLeftButtonDown())
        return 0;
    if (iModifiers.isRightButtonDown())
        return 1;
    if (iModifiers.isMiddleButtonDown())
        return 2;
    return -1;
}

bool JuceWrapEditorComponent::mouseButtonUp(const juce::ModifierKeys& iModifiers, float iX, float iY)
{
    if (!validateGUI())
        return false;
    const int button = releasedButton(iModifiers);
    if (button < 0)
        return false;
    return guardedEntry("JuceWrapEditorComponent::mouseButtonUp", false, [&] {
        // An up without a marked down is preceded by a down, so the GUI sees the two as a pair.
        if (!fButtonDown[button])
            fGUI->mouseDown(iX, iY, button);
        // Cleared before the call, so an exception in mouseUp cannot leave the button marked.
        fButtonDown[button] = false;
        return fGUI->mouseUp(iX, iY, button);
    });
}

void JuceWrapEditorComponent::mouseWheelMove(const juce::MouseEvent& iEvent, const juce::MouseWheelDetails& iWheel)
{
    if (!validateGUI())
        return;
    moveTo(iEvent);
    // The flag flips the sign of both deltas: a reversed deltaY of 0.5 is passed as -0.5 *
    // kWheelFactor, with the flag itself alongside.
    const float f = iWheel.isReversed ? -kWheelFactor : kWheelFactor;
    guardedEntry("JuceWrapEditorComponent::mouseWheelMove", false, [&] {
        return fGUI->mouseWheelMove(iEvent.position.x, iEvent.position.y, iWheel.deltaX * f, iWheel.deltaY * f,
                                    iWheel.isReversed);
    });
}

bool JuceWrapEditorComponent::keyPressed(const juce::KeyPress& iKey)
{
    if (isTraceEnabled())
        tracePrintf("%p key %d, %ls", static_cast<void*>(this), iKey.getKeyCode(),
                    juce::String::charToString(iKey.getTextCharacter()).toWideCharPointer());
    std::string text;
    const int code = iKey.getKeyCode();
    // Named keys are tested before the character, because keys such as Return and Escape can also
    // carry a control character that would otherwise be sent as text.
    if (code == juce::KeyPress::returnKey)
        text = "KeyPress_Return";
    else if (code == juce::KeyPress::escapeKey)
        text = "KeyPress_Escape";
    else if (code == juce::KeyPress::leftKey)
        text = "KeyPress_Left";
    else if (code == juce::KeyPress::upKey)
        text = "KeyPress_Up";
    else if (code == juce::KeyPress::rightKey)
        text = "KeyPress_Right";
    else if (code == juce::KeyPress::downKey)
        text = "KeyPress_Down";
    else if (iKey.getTextCharacter() != 0)
        text = juce::String::charToString(iKey.getTextCharacter()).toStdString();
    if (!validateGUI())
        return false;
    // A key with neither name nor character arrives as an empty text. The GUI's answer goes back
    // to JUCE, which offers an unused key to the parent component.
    return guardedEntry("JuceWrapEditorComponent::keyPressed", false,
                        [&] { return fGUI->keyPressed(text); });
}

void JuceWrapEditorComponent::filesDropped(const juce::StringArray& iFiles, int iX, int iY)
{
    if (!validateGUI())
        return;
    PlugWrap::tWidePaths paths;
    for (const juce::String& file : iFiles)
        paths.push_back(toWide(file));
    guardedEntry("JuceWrapEditorComponent::filesDropped", [&] {
        fGUI->filesDropped(static_cast<float>(iX), static_cast<float>(iY), paths);
    });
}

juce::Rectangle<int> JuceWrapEditorComponent::repaintArea(int iX, int iY, int iW, int iH, float iZoom,
                                                          int iScaledWidth, int iScaledHeight)
{
    if (iZoom == 1.0f)
    {
        if (iX < 0 || iH < 0)
            return {};
        return {iX, iY, iW, iH};
    }
    // The area is rounded outwards with a spare pixel on each side. At zoom 1.5, iX 11 and iW 21
    // span 16.5 to 48 exactly; the result is x 15 and w 34, which ends at 49, unless the scaled
    // width cuts it shorter.
    const int x = std::max(0, static_cast<int>(std::floor(static_cast<float>(iX) * iZoom)) - 1);
    const int y = std::max(0, static_cast<int>(std::floor(static_cast<float>(iY) * iZoom)) - 1);
    const int w = std::min(static_cast<int>(std::ceil(static_cast<float>(iW) * iZoom)) + 2, iScaledWidth - x);
    const int h = std::min(static_cast<int>(std::ceil(static_cast<float>(iH) * iZoom)) + 2, iScaledHeight - y);
    if (h < 0)
        return {};
    return {x, y, w, h};
}

void JuceWrapEditorComponent::repaint(int iX, int iY, int iW, int iH)
{
    const juce::Rectangle<int> area = repaintArea(iX, iY, iW, iH, fZoom, fScaledWidth, fScaledHeight);
    if (!area.isEmpty())
        juce::Component::repaint(area);
}

PlugWrap::iWebBrowser* JuceWrapEditorComponent::createWebBrowser(int iX, int iY, int iW, int iH,
                                                                 PlugWrap::iWebBrowserEvents* iEvents)
{
    const float z = fZoom;
    // The view becomes a child but is the caller's to delete: a JUCE parent does not delete its
    // children.
    auto* browser = new JuceWebBrowser(iEvents);
    browser->setBounds(static_cast<int>(static_cast<float>(iX) * z), static_cast<int>(static_cast<float>(iY) * z),
                       static_cast<int>(static_cast<float>(iW) * z), static_cast<int>(static_cast<float>(iH) * z));
    addAndMakeVisible(browser);
    // False brings the view to the top without giving it the keyboard focus.
    browser->toFront(false);
    return browser;
}

void JuceWrapEditorComponent::createTextEditor(int iX, int iY, int iW, int iH, const PlugWrap::tWideText& iText,
                                               bool iMultiLine, int iMaxLength, char16_t iPasswordChar)
{
    const float z = fZoom;
    const int x = static_cast<int>(static_cast<float>(iX) * z);
    const int y = static_cast<int>(static_cast<float>(iY) * z);
    const int w = static_cast<int>(static_cast<float>(iW) * z);
    const int h = static_cast<int>(static_cast<float>(iH) * z);
    // Kept at full length, before the limit cuts the text, because textEditRejected hands it back
    // to the GUI.
    fStartingText = iText;
    juce::String text = fromWide(fStartingText);
    if (iMaxLength > 0)
        text = text.substring(0, iMaxLength);
    if (!validateGUI() || !fPopup)
        return;
    // The GUI first hears the possibly shortened text, so it is told what the popup is about to
    // show; false marks the text as not final.
    guardedEntry("JuceWrapEditorComponent::createTextEditor", [&] { fGUI->textEditorChanged(toWide(text), false); });
    // JUCE reads 0 as no limit, so a negative iMaxLength is raised to 0.
    fPopup->getTextEditor()->setInputRestrictions(std::max(iMaxLength, 0));
    // The popup is placed in screen coordinates, so the editor's own screen position is added to
    // the scaled corner.
    const juce::Point<int> corner = getScreenPosition();
    fPopup->showOverWithText(x + corner.x, y + corner.y, w, h, text, iMultiLine,
                             static_cast<juce::juce_wchar>(iPasswordChar));
}

void JuceWrapEditorComponent::grabKeyboardFocus()
{
    juce::Component::grabKeyboardFocus();
}

bool JuceWrapEditorComponent::performExternalDragDropOfFiles(const PlugWrap::tWidePaths& iPaths, bool iCanMove)
{
    // Runs before the checks below, so the GUI gets its mouse up even when the drag is then
    // refused. Only the first marked button is released.
    for (int b = 0; b < 3; ++b)
        if (fButtonDown[b])
        {
            // The drag takes the mouse: the GUI sees its button go up (the
            // mark stays until JUCE's own up arrives).
            if (fGUI)
                guardedEntry("JuceWrapEditorComponent::performExternalDragDropOfFiles", false,
                             [&] { return fGUI->mouseUp(fLastX, fLastY, b); });
            break;
        }
    const char* display = std::getenv("DISPLAY");
    // Without a display or a native window behind the editor the drag is not attempted.
    if (display == nullptr || *display == '\0' || getPeer() == nullptr)
        return false;
    juce::StringArray files;
    for (const PlugWrap::tWideText& path : iPaths)
        files.add(fromWide(path));
    return juce::DragAndDropContainer::performExternalDragDropOfFiles(files, iCanMove, this);
}

void JuceWrapEditorComponent::textEditChanged(PopupTextEditor*, const juce::String& iText)
{
    // The text callbacks test fGUI directly: they pass on to an existing GUI and do not create
    // one.
    if (fGUI)
        guardedEntry("JuceWrapEditorComponent::textEditChanged", [&] {
            fGUI->textEditorChanged(toWide(iText), false);
        });
}

void JuceWrapEditorComponent::textEditAccepted(PopupTextEditor* iSender, const juce::String& iText)
{
    if (fGUI)
        guardedEntry("JuceWrapEditorComponent::textEditAccepted", [&] {
            fGUI->textEditorChanged(toWide(iText), true);
        });
    // Hides the field but keeps the popup, which createTextEditor uses again.
    if (iSender != nullptr && iSender->getTextEditor() != nullptr)
        iSender->getTextEditor()->setVisible(false);
}

void JuceWrapEditorComponent::textEditRejected(PopupTextEditor* iSender)
{
    // The starting text of a password field stays out of the log.
    const bool password = iSender != nullptr && iSender->getTextEditor() != nullptr &&
                          iSender->getTextEditor()->getPasswordCharacter() != 0;
    if (isTraceEnabled() && !password)
        tracePrintf("PopupTextEditor::textEditRejected %ls", fromWide(fStartingText).toWideCharPointer());
    if (fGUI)
        guardedEntry("JuceWrapEditorComponent::textEditRejected", [&] {
            // Sent as final, the starting text replaces whatever textEditChanged passed on while
            // the user typed.
            fGUI->textEditorChanged(fStartingText, true);
        });
    if (iSender != nullptr && iSender->getTextEditor() != nullptr)
        iSender->getTextEditor()->setVisible(false);
}
