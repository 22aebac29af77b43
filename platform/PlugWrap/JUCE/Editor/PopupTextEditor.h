#pragma once
// The popup text field the editor frame shows over a rectangle of the GUI
// when a script asks for text input. It runs modally until the user accepts
// (Return, a click elsewhere, loss of focus) or rejects (Escape) the text,
// and reports every change to its listener (the editor frame).
//
// Threads: message thread only. showOverWithText runs a nested message loop:
// idle passes and repaints go on while the popup is open.
//
// Ownership: the editor owns the popup, the popup its text field. The
// listener outlives the popup.
//
// A password field's text is never traced, whatever the trace switches say.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/// Told by the popup about its text field; the editor frame implements it.
class PopupTextEditorListener
{
public:
    virtual ~PopupTextEditorListener() = default;
    /// Every change while typing.
    virtual void textEditChanged(class PopupTextEditor* iSender, const juce::String& iText) = 0;
    /// Return, a click elsewhere, loss of focus, or the popup's destruction
    /// while shown.
    virtual void textEditAccepted(PopupTextEditor* iSender, const juce::String& iText) = 0;
    /// Escape.
    virtual void textEditRejected(PopupTextEditor* iSender) = 0;
};

class PopupTextEditor : public juce::TextEditor::Listener, public juce::ComponentListener
{
public:
    /// The text field: a click outside it while it runs modally accepts the
    /// text like Return and ends the modal state.
    class TextEditorModal : public juce::TextEditor
    {
    public:
        explicit TextEditorModal(const juce::String& iName) : juce::TextEditor(iName) {}
        void inputAttemptWhenModal() override;
    };

    /// iListener is required (a missing one is traced as an assertion).
    PopupTextEditor(const juce::String& iName, PopupTextEditorListener* iListener);
    /// Accepts the current text when still shown.
    ~PopupTextEditor() override;
    PopupTextEditor(const PopupTextEditor&) = delete;
    PopupTextEditor& operator=(const PopupTextEditor&) = delete;

    /// Shows the field on the desktop over the rectangle (screen pixels)
    /// with the text selected, and returns when it is hidden or its modal
    /// state ends. iPasswordChar 0: none.
    void showOverWithText(int iX, int iY, int iW, int iH, const juce::String& iText, bool iMultiLine,
                          juce::juce_wchar iPasswordChar);
    /// Accepts the current text and hides (a click in the editor).
    void returnAndHide();
    /// Marks the popup hidden (the listener hides the field, which ends the
    /// modal loop).
    void hidePopup() { fShown = false; }

    TextEditorModal* getTextEditor() const { return fTextEditor.get(); }
    bool isShown() const { return fShown; }
    /// Whether the field is on screen.
    bool isTextEditorVisible() const { return fTextEditor && fTextEditor->isVisible(); }

    // juce::TextEditor::Listener
    void textEditorTextChanged(juce::TextEditor& iEditor) override;
    void textEditorReturnKeyPressed(juce::TextEditor& iEditor) override;
    void textEditorEscapeKeyPressed(juce::TextEditor& iEditor) override;
    void textEditorFocusLost(juce::TextEditor& iEditor) override;

private:
    /// "%s: %ls" with the field's text: verbose tracing only, never for a
    /// password field.
    void traceText(const char* iOperation) const;
    void accept();

    juce::String fName;
    PopupTextEditorListener* fListener;
    std::unique_ptr<TextEditorModal> fTextEditor;
    bool fShown = false;
};
