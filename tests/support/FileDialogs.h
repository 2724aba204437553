#pragma once

// Stand-ins for the dialogs of a panel's AudioFileActions: the chooser answers with a file the
// test picks (at once, or when the test says), boxes and questions are recorded.

#include "gui/features/AudioFileActions.h"

#include <functional>
#include <vector>

namespace testsupport
{

struct FileDialogs
{
    struct Message
    {
        bool success = false;
        juce::String title, text;
    };

    /** What the next chooser returns (an empty File: cancelled). */
    juce::File answer;
    /** When set, the chooser's answer waits in `pending` until the test calls `answerNow`. */
    bool holdAnswer = false;
    /** The answer to "File already exists". */
    bool overwrite = true;

    std::vector<qs::gui::AudioFileActions::Request> requests;
    std::vector<juce::File> startFolders;
    std::vector<Message> messages;
    std::vector<juce::String> questions;
    std::function<void (const juce::File&)> pending;

    void install (qs::gui::AudioFileActions& files)
    {
        files.chooseFile = [this] (const qs::gui::AudioFileActions::Request& request, const juce::File& start,
                                   std::function<void (const juce::File&)> done) {
            requests.push_back (request);
            startFolders.push_back (start);
            if (holdAnswer)
                pending = std::move (done);
            else
                done (answer);
        };
        files.showMessage = [this] (bool success, const juce::String& title, const juce::String& text) {
            messages.push_back ({ success, title, text });
        };
        files.askOverwrite = [this] (const juce::String& message, std::function<void (bool)> reply) {
            questions.push_back (message);
            reply (overwrite);
        };
    }

    void answerNow (const juce::File& file)
    {
        auto done = std::move (pending);
        pending = nullptr;
        if (done)
            done (file);
    }

    juce::String lastMessage() const { return messages.empty() ? juce::String() : messages.back().title + " | " + messages.back().text; }
};

} // namespace testsupport
