// The pure parts of the MQTT client: [mqtt] settings, the topic space, what a command payload
// becomes, the jog dead-man, the bounded outbox and the Home Assistant documents.
#include <gtest/gtest.h>

#include "mqtt/command_plan.hpp"
#include "mqtt/home_assistant.hpp"
#include "mqtt/jog_watch.hpp"
#include "mqtt/mqtt_settings.hpp"
#include "mqtt/outbox.hpp"

namespace kinetra::mqtt {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

json server(json mqtt) {
    return {{"mqtt", std::move(mqtt)}};
}

TEST(MqttSettings, UrlsAndValuesParseOrRefuseTheSection) {
    const struct {
        const char* url;
        const char* normal;  // null: refused
    } urls[] = {
        {"mqtt://broker", "mqtt://broker:1883"},
        {"mqtts://broker.studio:9883/", "mqtts://broker.studio:9883"},
        {"mqtts://[::1]", "mqtts://[::1]:8883"},
        {"mqtt://10.0.0.2:1", "mqtt://10.0.0.2:1"},
        {"http://broker:1883", nullptr},
        {"mqtt://user:secret@broker", nullptr},  // credentials never in the URL
        {"mqtt://::1:1883", nullptr},
        {"mqtt://broker:", nullptr},
        {"mqtt://broker:65536", nullptr},
        {"mqtt://:1883", nullptr},
        {"mqtt://broker/topic", nullptr},
    };
    for (const auto& [url, normal] : urls) {
        const auto parsed = parseBrokerUrl(url);
        EXPECT_EQ(parsed ? parsed->text() : "refused", normal ? normal : "refused") << url;
    }

    EXPECT_TRUE(std::holds_alternative<MqttOff>(readMqttSettings(json::object(), "h")));
    EXPECT_TRUE(std::holds_alternative<MqttOff>(readMqttSettings(server({{"url", " "}}), "h")));
    const auto defaults =
        std::get<MqttSettings>(readMqttSettings(server({{"url", "mqtt://b"}}), "studio-1"));
    EXPECT_EQ(defaults.clientId, "kinetra-studio-1");
    EXPECT_EQ(defaults.topicPrefix, "kinetra/studio-1");
    EXPECT_EQ(defaults.statusRate, 10);
    EXPECT_FALSE(defaults.commands || defaults.homeAssistant);
    const auto set = std::get<MqttSettings>(readMqttSettings(server({{"url", "mqtts://b"},
                                                                     {"cafile", "/ca.pem"},
                                                                     {"topicprefix", "rig/a"},
                                                                     {"statusrate", "2.5"},
                                                                     {"commands", "TRUE"},
                                                                     {"homeassistant", "yes"}}),
                                                             "h"));
    EXPECT_EQ(set.topicPrefix, "rig/a");
    EXPECT_EQ(set.statusRate, 2.5);
    EXPECT_TRUE(set.commands && set.homeAssistant);

    const json refusals[] = {
        {{"url", "broker:1883"}},
        {{"url", "mqtt://b"}, {"cafile", "/ca.pem"}},  // nothing to verify over plain TCP
        {{"url", "mqtt://b"}, {"topicprefix", "rig/#"}},
        {{"url", "mqtt://b"}, {"topicprefix", "rig/"}},
        {{"url", "mqtt://b"}, {"statusrate", "0"}},
        {{"url", "mqtt://b"}, {"statusrate", "10/s"}},
        {{"url", "mqtt://b"}, {"commands", "maybe"}},
    };
    for (const auto& mqtt : refusals) {
        const auto config = readMqttSettings(server(mqtt), "h");
        ASSERT_TRUE(std::holds_alternative<MqttRefused>(config)) << mqtt;
        EXPECT_TRUE(std::get<MqttRefused>(config).reason.starts_with("[mqtt] ")) << mqtt;
    }
}

TEST(MqttCommands, TopicsAndPayloadsBecomeRequestsOrReplies) {
    const Topics topics("kinetra/h1");
    const struct {
        const char* topic;
        const char* payload;
        const char* forwardedTo;  // null: refused with `text`
        const char* text;         // the body sent, or the reply
    } cases[] = {
        {"kinetra/h1/K1/command", R"({ "command": "motionAbort" })", "inproc://v1/bundle/K1",
         R"({"command":"motionAbort"})"},
        {"kinetra/h1/K1/command", "", "inproc://v1/bundle/K1", "{}"},
        {"kinetra/h1/link/K1/command", R"({"command":"status"})", "inproc://v1/link/K1",
         R"({"command":"status"})"},
        {"kinetra/h1/device/command", R"({"command":"linkStatus"})", "inproc://v1/device",
         R"({"command":"linkStatus"})"},
        {"kinetra/h1/abortAll", "pressed", "inproc://v1/device", R"({"command":"motionAbortAll"})"},
        {"kinetra/h1/K1/command", "{not json", nullptr, kParseErrorReply.data()},
        {"kinetra/h1/device/command", R"({"command":"device_found","linkID":"X"})", nullptr,
         R"({"result":"forbidden"})"},
        {"kinetra/h1/device/command", R"({"command":"studioStatus"})", nullptr,
         R"({"result":"forbidden"})"},
        {"kinetra/h1/link/K1/command", R"({"command":"startLinkRadioFirmwareUpdate"})", nullptr,
         R"({"result":"forbidden"})"},
    };
    for (const auto& [topic, payload, forwardedTo, text] : cases) {
        const auto target = topics.commandTarget(topic);
        ASSERT_TRUE(target) << topic;
        const auto plan = planCommand(*target, payload);
        if (forwardedTo != nullptr) {
            ASSERT_TRUE(std::holds_alternative<Forward>(plan)) << topic << " " << payload;
            EXPECT_EQ(std::get<Forward>(plan).endpoint, forwardedTo);
            EXPECT_EQ(std::get<Forward>(plan).body, text);
        } else {
            ASSERT_TRUE(std::holds_alternative<Refusal>(plan)) << topic << " " << payload;
            EXPECT_EQ(std::get<Refusal>(plan).reply, text);
        }
    }
    for (const char* other :
         {"kinetra/h1/K1/status", "kinetra/h1", "kinetra/h10/K1/command", "kinetra/h1/a/b/command",
          "kinetra/h1//command", "other/K1/command"}) {
        EXPECT_FALSE(topics.commandTarget(other)) << other;
    }
    // What HTTP answers for each way a request ends.
    EXPECT_EQ(replyText(RouteOutcome::reply, R"({"result":"ok"})"), R"({"result":"ok"})");
    EXPECT_EQ(replyText(RouteOutcome::noReply, "late"), "");
    EXPECT_EQ(replyText(RouteOutcome::offline, ""), R"({"result":"offline"})");
    EXPECT_EQ(replyText(RouteOutcome::notQueued, ""),
              R"({"result":"request could not be processed"})");
}

TEST(MqttJog, ADeflectionIsLetGoUnlessRefreshedOrSettled) {
    EXPECT_EQ(jogOf(R"({"command":"joystickMove","headPan":0.5,"headTilt":0.0})").zero,
              R"({"command":"joystickMove","headPan":0,"headTilt":0})");
    EXPECT_EQ(jogOf(R"({"command":"joystickMove","slide":0})").kind, Jog::Kind::settled);
    EXPECT_EQ(jogOf(R"({"command":"motionAbort"})").kind, Jog::Kind::settled);
    EXPECT_EQ(jogOf(R"({"command":"status"})").kind, Jog::Kind::none);

    JogWatch watch;
    const Time t0{};
    const auto moving = jogOf(R"({"command":"joystickMove","slide":-1})");
    watch.observe("A", moving, t0);
    watch.observe("B", moving, t0);
    watch.observe("A", moving, t0 + 300ms);                            // refreshed
    watch.observe("B", jogOf(R"({"command":"status"})"), t0 + 300ms);  // not a refresh
    EXPECT_EQ(watch.nextDeadline(), t0 + 500ms);
    EXPECT_EQ(watch.due(t0 + 500ms),
              (std::vector<JogWatch::Release>{{"B", R"({"command":"joystickMove","slide":0})"}}));
    EXPECT_TRUE(watch.due(t0 + 799ms).empty());
    EXPECT_EQ(watch.due(t0 + 800ms).size(), 1U);
    watch.observe("C", moving, t0);
    watch.observe("C", jogOf(R"({"command":"motionAbort"})"), t0 + 1ms);
    EXPECT_FALSE(watch.nextDeadline());
    watch.observe("D", moving, t0);
    EXPECT_EQ(watch.releaseAll().size(), 1U);  // the broker went
    EXPECT_TRUE(watch.due(t0 + 1s).empty());
}

TEST(MqttOutbox, StatusIsNewestWinsAtItsRateRepliesQueueBounded) {
    Outbox outbox;
    const Time t0{};
    const auto status = [](const char* payload) {
        return Publication{"p/K1/status", payload, 0, false, std::nullopt};
    };
    outbox.offerLatest(status("s1"), 100ms);
    outbox.offerLatest({"p/links", "[]", 1, true, std::nullopt}, {});
    outbox.offerLatest(status("s2"), 100ms);  // replaces s1, keeps its place
    ASSERT_TRUE(outbox.enqueue({"p/reply", "r", 1, false, "c1"}));
    EXPECT_EQ(outbox.take(t0)->payload, "r");  // replies first
    EXPECT_EQ(outbox.take(t0)->payload, "s2");
    EXPECT_EQ(outbox.take(t0)->payload, "[]");
    EXPECT_FALSE(outbox.take(t0));
    outbox.offerLatest(status("s3"), 100ms);
    EXPECT_EQ(outbox.nextDue(t0 + 10ms), t0 + 50ms);  // half an interval of jitter made up
    EXPECT_FALSE(outbox.take(t0 + 49ms));
    EXPECT_EQ(outbox.take(t0 + 50ms)->payload, "s3");
    EXPECT_EQ(outbox.allowedFrom("p/K1/status"), t0 + 150ms);  // nothing newer needed before
    EXPECT_FALSE(outbox.allowedFrom("p/K2/status"));           // a new link's first goes at once
    outbox.offerLatest(status("s4"), 100ms);
    EXPECT_EQ(outbox.nextDue(t0 + 60ms), t0 + 150ms);  // but no faster than 10 a second

    for (std::size_t i = 0; i < Outbox::kMaxQueued; ++i) {
        ASSERT_TRUE(outbox.enqueue({"p/reply", "r", 1, false, std::nullopt}));
    }
    EXPECT_FALSE(outbox.enqueue({"p/reply", "one too many", 1, false, std::nullopt}));
    EXPECT_EQ(outbox.dropped(), 1U);
    outbox.offerLatest(status("lost with the connection"), 100ms);
    outbox.offerLatest({"homeassistant/x/config", "", 1, true, std::nullopt}, {});
    outbox.clear();  // the connection went: retained state waits for the next one
    EXPECT_EQ(outbox.take(t0 + 1s)->topic, "homeassistant/x/config");
    EXPECT_FALSE(outbox.nextDue(t0 + 1s));
}

TEST(MqttHomeAssistant, ABundleIsADeviceWithPositionBatteryAndStopButton) {
    const Topics topics("kinetra/h1");
    const json status = json::parse(
        R"({"readings":{"headPan":1.5,"slide":0.2},)"
        R"("deviceInfo":[{"batteryLevel":0.8,"type":"panTiltHead"},{"batteryLevel":0.5,"type":"slider"}]})");
    const auto documents = discoveryDocuments(topics, "K.1", status, true);
    std::vector<std::string> names;
    for (const auto& [topic, document] : documents) {
        names.push_back(topic);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"homeassistant/button/kinetra_h1_K_1/stop_all/config",
                                        "homeassistant/sensor/kinetra_h1_K_1/battery_0/config",
                                        "homeassistant/sensor/kinetra_h1_K_1/battery_1/config",
                                        "homeassistant/sensor/kinetra_h1_K_1/headPan/config",
                                        "homeassistant/sensor/kinetra_h1_K_1/slide/config"}));
    const json pan = json::parse(documents.at(names[3]));
    EXPECT_EQ(pan["state_topic"], "kinetra/h1/K.1/status");
    EXPECT_EQ(pan["value_template"], "{{ value_json.readings.headPan }}");
    EXPECT_EQ(pan["availability_topic"], "kinetra/h1/online");
    EXPECT_EQ(pan["device"]["model"], "panTiltHead");
    EXPECT_EQ(json::parse(documents.at(names[2]))["value_template"],
              "{{ (value_json.deviceInfo[1].batteryLevel * 100) | round(0) }}");
    EXPECT_EQ(json::parse(documents.at(names[0]))["command_topic"], "kinetra/h1/abortAll");
    EXPECT_EQ(discoveryDocuments(topics, "K.1", status, false).size(), 4U);  // no commands

    json moved = status;
    moved["readings"]["headPan"] = -20;
    EXPECT_EQ(discoveryShape(moved), discoveryShape(status));
    moved["readings"].erase("slide");
    EXPECT_NE(discoveryShape(moved), discoveryShape(status));
}

}  // namespace
}  // namespace kinetra::mqtt
