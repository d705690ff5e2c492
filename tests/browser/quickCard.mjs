// What the journeys of the quick time card share: the day's start and end
// picked in its hour, minute and AM/PM lists.

// start and end as "7:00 AM".
export async function pickTimes(page, start, end) {
  for (const [prefix, time] of [['#IWStTime', start], ['#IWEtTime', end]]) {
    const [, hour, minute, half] = /^(\d+):(\d\d) (AM|PM)$/.exec(time);
    await page.selectOption(`${prefix}H`, { label: hour });
    await page.selectOption(`${prefix}M`, { label: minute });
    await page.selectOption(`${prefix}AMPM`, { label: half });
  }
}
