#include "engine/LauncherData.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/TextTable.h"
#include "engine/options/GameOptionDefList.h"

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
    const std::vector<LanguageInfo> languages = ctx.GetLanguageList();
    if (!languages.empty()) {
        std::size_t index = static_cast<std::size_t>(ctx.FindLanguageIndex(ctx.GetLanguageId()));
        if (index >= languages.size())
            index = 0;
        TextTable::GetInstance().Load(languages[index].code);
    }
    ctx.SetClientIp(ctx.GetPublicIp());
}
