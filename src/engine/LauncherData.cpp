#include "engine/LauncherData.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/TextTable.h"
#include "engine/options/GameOptionDefList.h"

namespace {

// The code of the language the launcher shows: the user's language id, the first language of the
// list when the id names none; empty without a list.
std::string ChosenLanguageCode(const LauncherContext& ctx)
{
    const std::vector<LanguageInfo> languages = ctx.GetLanguageList();
    if (languages.empty())
        return {};
    std::size_t index = static_cast<std::size_t>(ctx.FindLanguageIndex(ctx.GetLanguageId()));
    if (index >= languages.size())
        index = 0;
    return languages[index].code;
}

}  // namespace

std::string LoadLauncherLanguage()
{
    LauncherContext& ctx = LauncherContext::GetInstance();
    ctx.LoadLanguageInfo("Info/Langinfo.inf");
    ctx.LoadUserOptions();
    return ChosenLanguageCode(ctx);
}

void LoadLauncherData()
{
    LauncherContext& ctx = LauncherContext::GetInstance();
    ctx.LoadLanguageInfo("Info/Langinfo.inf");
    ctx.LoadServerInfo();
    ctx.BuildServiceCodeTable();
    GameInfoList::GetInstance().Load("Info/gl_gameinfo.inf");
    GameOptionDefList::GetInstance().Load("Info/gl_gameoption.inf");
    ctx.LoadUserOptions();
    ctx.LoadWhiteIpList();
    if (const std::string code = ChosenLanguageCode(ctx); !code.empty())
        TextTable::GetInstance().Load(code);
    ctx.SetClientIp(ctx.GetPublicIp());
}
