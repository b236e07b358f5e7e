// The sample app driven through `quobel webdriver` by webdriverio, as a user's own suite would drive it.
// Usage: node suite.mjs SERVER_URL APP (run from beside the node_modules that holds webdriverio).
import { afterEach, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { remote } from 'webdriverio';

const [server, app] = process.argv.slice(2);
const { hostname, port } = new URL(server);

const startSession = () => remote({
  hostname,
  port: Number(port),
  path: '/',
  logLevel: 'silent',
  connectionRetryCount: 0,
  waitforTimeout: 5000,
  capabilities: { platformName: 'iOS', 'appium:app': app },
});

const appPid = async (driver) => (await driver.execute('mobile: activeAppInfo')).pid;
const running = (pid) => existsSync(`/proc/${pid}`);

describe('the sample app', () => {
  let driver;
  beforeEach(async () => { driver = await startSession(); });
  afterEach(async () => { await driver?.deleteSession(); });

  test('find, click, set a value and go back', async () => {
    await driver.$('~tab.settings').click();
    assert.equal(await driver.$('~tab.settings').isSelected(), true);
    const name = driver.$('//XCUIElementTypeTextField[@name="settings.name"]');
    await name.setValue('Zoe');
    await driver.hideKeyboard();
    assert.equal(await name.getText(), 'Zoe');
    assert.equal(await name.getAttribute('value'), 'Zoe');

    await driver.$('~tab.contacts').click();
    await driver.$('~Anna Berg').click();
    await driver.$('~detail.edit').waitForExist();
    assert.equal(await driver.getTitle(), 'SampleApp.ContactDetailViewController');
    await driver.back();
    await driver.waitUntil(async () => {
      const source = await driver.getPageSource();
      return source.includes('name="contacts.search"') && !source.includes('detail.edit');
    }, { timeout: 10000, interval: 100, timeoutMsg: 'the page source still shows the detail screen after back' });
  });

  test('an alert accepted', async () => {
    await driver.$('~Anna Berg').click();
    await driver.$('~detail.delete').click();
    assert.equal(await driver.getAlertText(), 'Delete Anna Berg?\nThis cannot be undone.');
    await driver.acceptAlert();
    // The contact is deleted and the list is back in front without it.
    await driver.$('~Ben Berg').waitForExist();
    assert.equal(await driver.$('~Anna Berg').isExisting(), false);
    assert.match(await driver.getPageSource(), /label="199 contacts"/);
  });

  test('a swipe by actions, then mobile: scroll to a row', async () => {
    const top = (await driver.$('~Greta Berg').getLocation()).y;
    await driver.action('pointer', { parameters: { pointerType: 'touch' } })
      .move({ x: 200, y: 600 }).down().move({ x: 200, y: 400, duration: 300 }).up().perform();
    const moved = (await driver.$('~Greta Berg').getLocation()).y;
    assert.ok(Math.abs(moved - (top - 200)) <= 20, `the row went from ${top} to ${moved}`);

    await driver.execute('mobile: scroll', { name: 'Mia Fischer' });
    const mia = driver.$('~Mia Fischer');
    assert.equal(await mia.isDisplayed(), true);
    const { y } = await mia.getLocation();
    assert.ok(y >= 0 && y < (await driver.getWindowSize()).height, `Mia Fischer is at ${y}`);
  });

  test('a screenshot is a PNG', async () => {
    const png = Buffer.from(await driver.takeScreenshot(), 'base64');
    assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.ok(png.length > 1000);
  });

  test('a missing element, and a covered one', async () => {
    const missing = await driver.findElement('accessibility id', 'no.such.element');
    assert.equal(missing.error, 'no such element');
    assert.equal(await driver.$('~no.such.element').isExisting(), false);
    // The software keyboard, up for the search field, covers the New contact button.
    await driver.$('~contacts.search').setValue('Anna');
    await assert.rejects(driver.$('~contacts.add').click(),
      (error) => error.name === 'element click intercepted' && /keyboard/.test(error.message));
    assert.equal(await driver.getTitle(), 'SampleApp.ContactsViewController');
  });
});

describe('sessions', () => {
  test('two sessions at once, each on its own app', async () => {
    const [first, second] = await Promise.all([startSession(), startSession()]);
    try {
      assert.notEqual(await appPid(first), await appPid(second));
      await first.$('~tab.settings').click();
      assert.equal(await first.$('~tab.settings').isSelected(), true);
      assert.equal(await second.$('~tab.contacts').isSelected(), true);
    } finally {
      await Promise.all([first.deleteSession(), second.deleteSession()]);
    }
  });

  test('the app ends with its session', async () => {
    const driver = await startSession();
    const pid = await appPid(driver);
    assert.equal(running(pid), true);
    await driver.deleteSession();
    const deadline = Date.now() + 10000;
    while (running(pid) && Date.now() < deadline) await new Promise((done) => setTimeout(done, 50));
    assert.equal(running(pid), false, `the app (pid ${pid}) outlived its session`);
  });
});
