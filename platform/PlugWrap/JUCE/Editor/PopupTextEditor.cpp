/*
 * Runs a temporary text field on the desktop and turns its JUCE events into three reports to a
 * listener: changed, accepted and rejected. showOverWithText fills and shows the field, then
 * blocks in a modal loop where JUCE permits one. Return, a click outside and returnAndHide all end
 * in accept, while Escape rejects. fShown tells whether an edit is still open; clearing it does
 * not take the field off the screen.
 */
#include "PlugWrap/JUCE/Editor/PopupTextEditor.h"

#include "LogUtils/Trace.h"

void PopupTextEditor::TextEditorModal::inputAttemptWhenModal()
{
    returnPressed();
    exitModalState(0);
}

PopupTextEditor::PopupTextEditor(const juce::String& iName, PopupTextEditorListener* iListener)
    : fName(iName), fListener(iListener)
{
    if (fListener == nullptr)
        tracePrintf("PopupTextEditor: assertion failed: no listener");
    fTextEditor = std::make_unique<TextEditorModal>(fName);
    fTextEditor->addListener(this);
}

PopupTextEditor::~PopupTextEditor()
{
    if (fShown && fListener != nullptr)
        fListener->textEditAccepted(this, fTextEditor->getText());
    // Cleared, and the listener removed, before the field goes: a focus loss during its teardown
    // must not report the text again.
    fShown = false;
    fTextEditor->removeListener(this);
    fTextEditor.reset();
}

void PopupTextEditor::traceText(const char* iOperation) const
{
    // The wide pointer below comes from a temporary String, which lives until the trace call has
    // returned.
    if (!isTraceEnabled() || fTextEditor->getPasswordCharacter() != 0)
        return;
    tracePrintf("%s: %ls", iOperation, fTextEditor->getText().toWideCharPointer());
}

void PopupTextEditor::showOverWithText(int iX, int iY, int iW, int iH, const juce::String& iText, bool iMultiLine,
                                       juce::juce_wchar iPasswordChar)
{
    traceText("PopupTextEditor::showOverWithText");
    TextEditorModal& editor = *fTextEditor;
    editor.setMultiLine(iMultiLine, true);
    editor.setPasswordCharacter(iPasswordChar);
    // False sends no change message, so the listener does not hear of the starting text as if it
    // had been typed.
    editor.setText(iText, false);
    editor.setWantsKeyboardFocus(true);
    editor.setBounds(iX, iY, iW, iH);
    editor.setHighlightedRegion(juce::Range<int>(0, iText.length()));
    editor.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    editor.setVisible(true);
    editor.grabKeyboardFocus();
    // Must be set before the modal loop, which does not return until the edit is over.
    fShown = true;
#if JUCE_MODAL_LOOPS_PERMITTED
    editor.runModalLoop();
#endif
    traceText("PopupTextEditor::showOverWithText");
}

void PopupTextEditor::accept()
{
    if (fListener == nullptr)
    {
        tracePrintf("PopupTextEditor: assertion failed: no listener");
        return;
    }
    fListener->textEditAccepted(this, fTextEditor->getText());
    hidePopup();
}

void PopupTextEditor::returnAndHide()
{
    traceText("PopupTextEditor::returnAndHide");
    accept();
}

void PopupTextEditor::textEditorReturnKeyPressed(juce::TextEditor&)
{
    traceText("PopupTextEditor::textEditorReturnKeyPressed");
    accept();
}

void PopupTextEditor::textEditorEscapeKeyPressed(juce::TextEditor&)
{
    traceText("PopupTextEditor::textEditorEscapeKeyPressed");
    if (fListener == nullptr)
    {
        tracePrintf("PopupTextEditor: assertion failed: no listener");
        return;
    }
    fListener->textEditRejected(this);
    hidePopup();
}

void PopupTextEditor::textEditorFocusLost(juce::TextEditor&)
{
    traceText("PopupTextEditor::textEditorFocusLost");
    // A focus loss that comes after hidePopup finds the flag cleared and reports nothing.
    if (fShown && fListener != nullptr)
        fListener->textEditAccepted(this, fTextEditor->getText());
    hidePopup();
}

void PopupTextEditor::textEditorTextChanged(juce::TextEditor&)
{
    traceText("PopupTextEditor::textEditorTextChanged");
    if (fListener != nullptr)
        fListener->textEditChanged(this, fTextEditor->getText());
}
