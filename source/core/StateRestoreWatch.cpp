/*
 * Links each thread's live watches into a stack whose top hears the reports.
 */
#include "core/StateRestoreWatch.h"

namespace qs::core
{

namespace
{
thread_local StateRestoreWatch* watchOnThisThread = nullptr;
} // namespace

StateRestoreWatch::StateRestoreWatch() noexcept : outer (watchOnThisThread)
{
    watchOnThisThread = this;
}

StateRestoreWatch::~StateRestoreWatch()
{
    // Holds only if watches end in reverse order, on the thread that made them.
    watchOnThisThread = outer;
}

void StateRestoreWatch::report (bool accepted) noexcept
{
    if (auto* watch = watchOnThisThread)
        watch->answer = accepted ? Answer::accepted : Answer::refused;
}

} // namespace qs::core
