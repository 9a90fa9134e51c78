#pragma once
// The second rung of the fixture ladder, the sandbox of the network and engine suites: the state
// sandbox (Sandbox.h: the current directory, where the marker files "NoDNS.txt", "DNS.txt" and
// "_stagemode.txt" land, "DNS.txt" naming a closed loopback port; its own registry store), a loopback
// service that plays the web API, watch server and webhook, deployment settings pointing at it
// (webhook key included), a server configuration whose API base is `svc` ("/stage" in stage
// mode), short request time-outs, a signed-out context with an empty queue, an empty catalog and a
// context network that sends queued records through NetworkWeb.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "LoopbackService.h"
#include "core/LauncherContext.h"
#include "support/LoopbackFaults.h"
#include "support/Sandbox.h"

inline constexpr const char* kTestWebhookKey = "0b6a1f3e-5c2d-4e8f-9a71-3d2c1b0e9f8a";

// The JSON value of `text`; null when it does not parse as a whole.
Json::Value ParseJson(const std::string& text);
// The report text inside a queued or posted webhook text message ("" when the body is no message).
std::string WebhookContent(const std::string& body);

class NetFixture : public StateSandbox {
protected:
    void SetUp() override;
    void TearDown() override;

    // Deployment settings: every address at `svc`, plus the members of `extraJson` (an object's
    // inside, e.g. "\"webhook_key\":\"\"").
    void PointDeploymentAt(const LoopbackService& svc, const std::string& extraJson = "");
    // Serves a server configuration document whose "api" addresses are `liveApi` and `stageApi`
    // and loads it into the context in the current mode (as the launcher does at start-up).
    void LoadApiBase(const std::string& liveApi, const std::string& stageApi);
    // Adds a catalog game (live and stage variants of the template and game page).
    void AddGame(int index, const std::string& serviceCode, const std::string& launchArgs = "",
                 const std::string& gamePageUrl = "");
    // Every queued record, oldest first, leaving the queue empty.
    std::vector<WatchData> DrainQueue();

    LoopbackService svc;
};
