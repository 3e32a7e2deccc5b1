// The GPIO device: opened once, lines read and written by number.
#include "device/gpio.h"

#include "core/atalog.h"
#include "devio.h"

#include <fcntl.h>

namespace {

int gpio = -1;

int gpio_request(unsigned long request, void *arg)
{
    if (devio_ioctl(gpio, request, arg) < 0) {
        ATA_LOG(1, "SYS ERROR: %m");
        return -1;
    }
    return 0;
}

} // namespace

int gpio_init()
{
    if (gpio >= 0)
        return gpio;
    gpio = devio_open(DEVIO_GPIO_NODE, O_RDWR);
    if (gpio < 0)
        ATA_LOG(1, "SYS ERROR: %m");
    return gpio;
}

int gpio_fd() { return gpio; }

int read_gpio(int line)
{
    devio_gpio_read blk{line, 255};
    if (gpio_request(GPIO_IOC_READ, &blk) < 0)
        return -1;
    return blk.level;
}

int write_gpio(int line, int level)
{
    ATA_LOG(4, "id=%d state=%d", line, level);
    devio_gpio_write blk{line, level & 0xff};
    return gpio_request(GPIO_IOC_WRITE, &blk);
}

int gpio_irq(unsigned int mask, int enable, int edge, int debounce)
{
    devio_gpio_irq blk{mask, enable};
    if (gpio_request(GPIO_IOC_IRQ, &blk) < 0)
        return -1;
    if (enable) {
        int32_t e = edge, d = debounce;
        if (gpio_request(GPIO_IOC_IRQ_EDGE, &e) < 0 || gpio_request(GPIO_IOC_IRQ_DEBOUNCE, &d) < 0)
            return -1;
    }
    return gpio;
}

void gpio_monitor_start() {}

void gpio_close()
{
    if (gpio >= 0)
        devio_close(gpio);
    gpio = -1;
}
