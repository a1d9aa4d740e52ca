/*
 * Adds this build's automates to the generic dispatcher. Number 1 is built from InhouseRecipe when
 * it is loaded by number, and number 100 is made at each activation from PostingsRecipe and
 * receives the packets named "raw packet". The postings host is created on the first Make and
 * owned by the dispatcher, so later postings automates share it, along with its restart time and
 * log folder.
 */
#include "project/project_dispatcher.h"

#include "generic/filesystem/filesystem.h"
#include "project/automate/automate.h"
#include "project/automate/inhouse_automate.h"
#include "project/automate/postings_automate.h"
#include "project/automate/project_postings_host.h"

TProjectDispatcher::TProjectDispatcher(TDispatcherInstance* instance) : TDispatcher(instance) {}

TProjectDispatcher::~TProjectDispatcher()
{
    // The automates call back into this object: they go before it does.
    if (IsInitialised())
        Shutdown();
}

TAutomate* TProjectDispatcher::LoadAutomate(int32_t number, int32_t automateClass, int32_t messageId)
{
    // Handles only number 1 here; every other number, the postings automate included, goes to the
    // base loader.
    if (number == kInhouseAutomate)
        return LoadWith(number, automateClass, messageId, InhouseRecipe());
    return TDispatcher::LoadAutomate(number, automateClass, messageId);
}

std::pair<int32_t, int32_t> TProjectDispatcher::GetPacketSettings(const xstring& name, int32_t /*device*/,
                                                                  const TParameters* /*parameters*/)
{
    // Routes the packet to automate 100 with class 1; any other name returns {0, 0}.
    if (name == kRawPacket)
        return {kPostingsAutomate, 1};
    return {0, 0};
}

void TProjectDispatcher::RegisterProjectFlags()
{
    RegisterFlags(kProjectFlags);
}

TAutomateRecipe TProjectDispatcher::PostingsRecipe()
{
    TAutomateRecipe recipe;
    recipe.Make = [this](TDispatcher&, int32_t, int32_t) -> std::unique_ptr<TAutomate> {
        // Makes the host once and keeps it, so a later Make reuses it and its log folder; setting
        // LogPath after this no longer reaches it.
        if (!PostingsHost) {
            const xstring logs = LogPath.empty() ? XFileSystem().GetApplicationDirectory() + "logs/" : LogPath;
            PostingsHost = std::make_unique<TProjectPostingsHost>(*this, RestartTime, logs);
        }
        // Catches only the automate's construction: a failure there is logged at level 2 and the
        // recipe yields no automate, while an exception from making the host passes through.
        try {
            return std::make_unique<TRezezezPostingsAutomate>(*this, *PostingsHost);
        } catch (const std::exception& error) {
            Log(xstring("dispatcher: automate ") + std::to_string(kPostingsAutomate) + " not made: " + error.what(), 2);
            return nullptr;
        }
    };
    return recipe;
}

void TProjectDispatcher::CreateProjectAutomates()
{
    // Forgets the last restart request before the automate starts, as each activation requires.
    RestartTime.Invalidate();
    const TAutomateRecipe recipe = PostingsRecipe();
    if (recipe.Make)
        StartAutomate(recipe.Make(*this, kPostingsAutomate, 1), recipe.StackSize);
}

TAutomateRecipe TProjectDispatcher::InhouseRecipe()
{
    TAutomateRecipe recipe;
    recipe.Make = [](TDispatcher& dispatcher, int32_t /*number*/, int32_t /*automateClass*/) {
        return std::make_unique<TInhouseAutomate>(dispatcher, TInhouseAutomate::kTargetName);
    };
    return recipe;
}
