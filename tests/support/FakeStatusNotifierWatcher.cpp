#include "FakeStatusNotifierWatcher.h"

#include <QDBusContext>
#include <QDBusMessage>

namespace tarn::test {

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(QDBusConnection bus)
    : m_bus(std::move(bus))
{
    m_registered = m_bus.registerObject(QLatin1String(objectPath), this,
                                        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                            | QDBusConnection::ExportAllProperties)
                   && m_bus.registerService(QLatin1String(serviceName));
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher()
{
    m_bus.unregisterService(QLatin1String(serviceName));
    m_bus.unregisterObject(QLatin1String(objectPath));
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierItem(const QString &service)
{
    m_items.append(service);
    Q_EMIT StatusNotifierItemRegistered(service);
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierHost(const QString &)
{
    Q_EMIT StatusNotifierHostRegistered();
}

} // namespace tarn::test
