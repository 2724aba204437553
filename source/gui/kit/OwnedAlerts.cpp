/*
 * Opens alert windows modally and keeps a SafePointer to each, so that those still open can be
 * deleted together. An answered box is deleted by the modal manager and its pointer reads null;
 * closeAll(), which the destructor also runs, deletes the rest. The flag `listening` ties answers
 * to the owner: each callback holds it weakly and calls `done` only until it expires.
 */
#include "OwnedAlerts.h"

#include <algorithm>

namespace qs::gui
{

OwnedAlerts::~OwnedAlerts()
{
    closeAll();
}

void OwnedAlerts::show (const juce::MessageBoxOptions& options, std::function<void (int)> done)
{
    auto* associated = options.getAssociatedComponent();
    auto& lf = associated != nullptr ? associated->getLookAndFeel() : juce::LookAndFeel::getDefaultLookAndFeel();
    auto* box = lf.createAlertWindow (options.getTitle(), options.getMessage(), options.getButtonText (0), options.getButtonText (1),
                                      options.getButtonText (2), options.getIconType(), options.getNumButtons(), associated);
    jassert (box != nullptr);

    // Boxes already answered have left null pointers, dropped here so that the list does not grow
    // with each box shown.
    boxes.erase (std::remove (boxes.begin(), boxes.end(), nullptr), boxes.end());
    boxes.emplace_back (box);

    const std::weak_ptr<bool> owner (listening);
    box->enterModalState (true, juce::ModalCallbackFunction::create ([owner, done = std::move (done)] (int result) {
                              if (! owner.expired() && done)
                                  done (result);
                          }),
                          true);
}

void OwnedAlerts::tell (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message)
{
    show (juce::MessageBoxOptions().withIconType (icon).withTitle (title).withMessage (message).withButton ("OK"));
}

void OwnedAlerts::ask (const juce::String& title, const juce::String& message, const juce::String& yes, const juce::String& no,
                       std::function<void (bool)> answer)
{
    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::QuestionIcon)
                             .withTitle (title)
                             .withMessage (message)
                             .withButton (yes)
                             .withButton (no);
    show (options, [answer = std::move (answer)] (int result) {
        if (answer)
            answer (result != 0);
    });
}

void OwnedAlerts::closeAll()
{
    // A box deleted while modal still has its callback called, with 0, which ask() would pass on
    // as a "no". Boxes shown later hold the new flag.
    listening = std::make_shared<bool> (true); // the boxes' answers go nowhere now
    for (auto& box : boxes)
        delete box.getComponent();
    boxes.clear();
}

} // namespace qs::gui
