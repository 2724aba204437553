#pragma once

#include "KeyFocusRoot.h"
#include "OwnedAlerts.h"
#include "ThemeEditorRows.h"
#include "qsCustomLookAndFeel.h"
#include "ThemeManager.h"

#include <functional>
#include <memory>

namespace qs::gui
{

/** The hidden theme editor: 27 rows that edit every value of the process-wide theme record live,
    and "Store", "Init", "Rnd", "Inv", "Del", "Save As", "Load" and "Folder". Every edit writes the
    record, re-applies the look-and-feel and tells the owner and every open editor. Plain pixels:
    it does not follow the UI scale. Message thread. */
class ThemeEditorComponent : public juce::Component
{
public:
    explicit ThemeEditorComponent (qsCustomLookAndFeel& lookAndFeel);
    ~ThemeEditorComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override { return keyFocus.createTraverser(); }

    using T = ThemeManager::Colours;

    /** Shows the record as it stands in the look-and-feel and this window. */
    void applyToThemeAndLookAndFeel();
    /** Changes the record through the theme's one setter (every open editor follows), then
        shows it here. */
    void editTheme (const std::function<void (T&)>& edit);
    void loadFromTheme();
    void randomizeThemeColours();
    void invertAllColours();
    static juce::Colour getRandomColour();
    void setupColourRow (std::unique_ptr<ColourRow>& row, const juce::String& name, juce::Colour colour,
                         std::function<void (juce::Colour)> setter);
    void resetToDefaults();

    // Button actions
    void storeTheme();
    void deleteTheme();
    void saveThemeAs();
    void loadThemeFromChosenFile();
    void revealThemeFolder();

    /** The file "Save As" writes for a chosen file: its extension becomes ".thm". */
    static juce::File withThemeExtension (const juce::File& chosen);

    /** The chooser's modes; neither asks about a file that is there (Save As asks itself). */
    static int chooserFlags (bool save);
    static juce::MessageBoxOptions deleteConfirmation();
    static juce::MessageBoxOptions overwriteConfirmation (const juce::File& file);
    /** Shown through `askUser` when a theme file could not be written (the old one stays); it
        says why where the program knows (SafeFileWriter::describe). */
    static juce::MessageBoxOptions saveFailure (core::SafeFileWriter::Failure why = core::SafeFileWriter::Failure::unknown);
    /** Shown when "Del" could not delete the theme file (it stays, and so does the theme shown),
        saying why where the program knows. */
    static juce::MessageBoxOptions deleteFailure (core::SafeFileWriter::Failure why);

    std::function<void()> onRepaintRequested;
    std::function<void (const juce::String&)> onThemeDirectoryChanged;

    /** Dialogs, replaceable so that tests never open a native window. `chooseFile` reports the
        chosen file (empty when cancelled); `askUser` reports the pressed button (1 = first). */
    std::function<void (const juce::String& title, const juce::File& start, bool save, std::function<void (const juce::File&)> done)> chooseFile;
    std::function<void (const juce::MessageBoxOptions&, std::function<void (int)> done)> askUser;

    qsCustomLookAndFeel& lookAndFeel;
    std::unique_ptr<ColourRow> backgroundRow, fillRow, sliderTrackRow, buttonTrackRow, randomizableRow, textRow, outlineRow,
        groupTitleBarRow, groupTitleBarTextRow, groupBkgRow, buttonTextRow, lowFillRow, highFillRow, graphLineRow, modulationRow,
        meterBkgRow, disabledOverlayRow;
    std::unique_ptr<SliderRow> disabledOverlayAlphaRow;
    juce::ToggleButton ditherToggle { "d" };
    std::unique_ptr<ColourRow> parameterArtRow, graphBackgroundRow, graphGridRow;
    std::unique_ptr<SliderRow> graphGridAlphaRow;
    std::unique_ptr<ColourRow> visualizerLeftRow, visualizerRightRow, visualizerBackgroundRow;
    juce::ToggleButton visualizerOutlineToggle { "Visualizer Outline" };
    std::unique_ptr<ColourRow> tabBackgroundRow;
    juce::TextButton storeButton { "Store" }, initButton { "Init" }, randomizeButton { "Rnd" }, invertAllButton { "Inv" },
        deleteButton { "Del" }, saveAsButton { "Save As" }, loadButton { "Load" }, folderButton { "Folder" };
    std::unique_ptr<juce::FileChooser> fileChooser;
    /** The default message boxes, closed with this window's content. */
    OwnedAlerts alerts;
    juce::Viewport viewport;
    juce::Component content;

    /** The 24 colour rows in theme-record order, each with its record field. */
    std::vector<std::pair<ColourRow*, juce::Colour T::*>> colourRowsInRecordOrder();
    /** Every row, slider row and toggle in display order (27 entries). */
    std::vector<juce::Component*> rowsInDisplayOrder();

    static constexpr int rowHeight = 26, rowPitch = 28, contentHeight = 766;

private:
    void writeThemeFile (const juce::File& file);
    void reportSaveFailure (core::SafeFileWriter::Failure why);

    void rememberFolder (const juce::File& chosen);
    juce::File chooserStartFolder() const;

    /** The content of a window of its own: its own keyboard focus rule. */
    KeyFocusRoot keyFocus { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ThemeEditorComponent)
};

} // namespace qs::gui
