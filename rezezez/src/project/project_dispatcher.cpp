#include "project/project_dispatcher.h"

#include "project/automate/automate.h"
#include "project/automate/inhouse_automate.h"

TProjectDispatcher::~TProjectDispatcher()
{
    // The automates call back into this object: they go before it does.
    if (IsInitialised())
        Shutdown();
}

TAutomate* TProjectDispatcher::LoadAutomate(int32_t number, int32_t automateClass, int32_t messageId)
{
    if (number == kInhouseAutomate)
        return LoadWith(number, automateClass, messageId, InhouseRecipe());
    return TDispatcher::LoadAutomate(number, automateClass, messageId);
}

std::pair<int32_t, int32_t> TProjectDispatcher::GetPacketSettings(const xstring& name, int32_t /*device*/,
                                                                  const TParameters* /*parameters*/)
{
    if (name == kRawPacket)
        return {kPostingsAutomate, 1};
    return {0, 0};
}

void TProjectDispatcher::RegisterProjectFlags()
{
    RegisterFlags(kProjectFlags);
}

void TProjectDispatcher::RestartDevice(int32_t /*device*/, int32_t /*status*/) {}

void TProjectDispatcher::CreateProjectAutomates()
{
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
