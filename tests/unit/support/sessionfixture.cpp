#include "support/sessionfixture.h"

#include <QCoro/QCoroTask>
#include <QtTest>

LinkTiming SessionFixture::fastTiming() {
    LinkTiming t;
    t.waitWindowMs = 300;
    t.retryPauseMs = 10;
    t.dispatcherStartMs = 5;
    return t;
}

SessionFixture::SessionFixture() : radio(std::make_unique<SimRadio>()) {
    session = std::make_unique<TuningSession>(&prompts);
    session->setTiming(fastTiming());
    session->setDeviceFactory([this]() -> LinkDevice* {
        device = new SimDevice(radio.get());
        if (!failOpen.isEmpty())
            device->setFailOpen(failOpen);
        return device;
    });
}

SessionFixture::~SessionFixture() {
    session.reset();
    radio.reset();
}

bool SessionFixture::start() {
    if (!QCoro::waitFor(session->subTuningStart()))
        return false;
    return QTest::qWaitFor([this] { return session->dispatcher().armed(); }, 2000);
}
