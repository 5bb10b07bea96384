// The reflector's page: what the reflector pushes as events is drawn as plain text, never as
// markup (every text from a station goes in through textContent).
'use strict';

const TEXTE = {
  de: {
    kanaele: 'Kanäle', zuletzt: 'Zuletzt gehört', keine: 'Keine Station angemeldet.',
    nichts: 'Noch kein Durchgang.', kanal: 'Kanal', stationen: n => n === 1 ? '1 Station' : n + ' Stationen',
    weitere: n => '… und ' + n + ' weitere', ruf: 'Rufzeichen', art: 'Art', info: 'Client', seit: 'Seit',
    zeit: 'Zeit', codec: 'Codec', dauer: 'Dauer', ende: 'Ende', herkunft: 'Von',
    spricht_auf: (ruf, k) => ruf + ' spricht auf Kanal ' + k,
    spricht: 'SPRICHT', ruhig: 'ruhig', verbunden: 'verbunden', getrennt: 'getrennt · verbinde neu …',
    unter: (s, k) => s + (s === 1 ? ' Station' : ' Stationen') + ' · ' + k + (k === 1 ? ' Kanal spricht' : ' Kanäle sprechen'),
    sauber: 'sauber', abriss: 'abgerissen', zeitlimit: 'Zeitlimit', echo: 'Echo', hier: 'hier',
    fuss: v => 'reflektor ' + v + ' · nur lesend',
  },
  en: {
    kanaele: 'Channels', zuletzt: 'Last heard', keine: 'No station signed on.',
    nichts: 'No transmission yet.', kanal: 'Channel', stationen: n => n === 1 ? '1 station' : n + ' stations',
    weitere: n => '… and ' + n + ' more', ruf: 'Callsign', art: 'Type', info: 'Client', seit: 'Since',
    zeit: 'Time', codec: 'Codec', dauer: 'Duration', ende: 'End', herkunft: 'From',
    spricht_auf: (ruf, k) => ruf + ' talking on channel ' + k,
    spricht: 'TALKING', ruhig: 'quiet', verbunden: 'connected', getrennt: 'disconnected · reconnecting …',
    unter: (s, k) => s + (s === 1 ? ' station' : ' stations') + ' · ' + k + (k === 1 ? ' channel talking' : ' channels talking'),
    sauber: 'clean', abriss: 'broken off', zeitlimit: 'time limit', echo: 'echo', hier: 'here',
    fuss: v => 'reflektor ' + v + ' · read-only',
  },
};
const SPRACHE = (navigator.language || 'en').toLowerCase().startsWith('de') ? 'de' : 'en';
const T = TEXTE[SPRACHE];

// The talkers' running durations: the reflector's figure and when it came, by channel.
const sprecher = new Map();

function el(name, klasse, text) {
  const e = document.createElement(name);
  if (klasse) e.className = klasse;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

function uhrzeit(iso) {
  const d = new Date(iso);
  if (isNaN(d)) return '';
  const heute = new Date().toDateString() === d.toDateString();
  const zeit = d.toLocaleTimeString(SPRACHE, { hour12: false });
  return heute ? zeit : d.toLocaleDateString(SPRACHE) + ' ' + zeit;
}

function dauer(s, zehntel) {
  if (!(s >= 0)) s = 0;
  if (s < 60) return (zehntel ? s.toFixed(1) : Math.floor(s)) + ' s';
  const m = Math.floor(s / 60);
  const rest = Math.floor(s % 60);
  return m + ':' + String(rest).padStart(2, '0') + ' min';
}

function kopfzeile(zeile, spalten) {
  zeile.replaceChildren(...spalten.map(([text, klasse]) => {
    const kopf = el('th', klasse, text);
    kopf.scope = 'col';
    return kopf;
  }));
}

function kanal_bauen(k) {
  const kasten = el('section', 'kanal');
  kasten.dataset.kanal = k.kanal;
  const kopf = el('div', 'kanal-kopf');
  kopf.append(el('span', 'kanal-name', T.kanal + ' ' + k.kanal), el('span', 'matt', T.stationen(k.stationen)));
  kasten.append(kopf);

  const lage = el('p', 'lage sprecher');
  if (k.sprecher) {
    lage.classList.add('empfang');
    lage.append(T.spricht + '  ', el('span', 'sprecher-ruf', k.sprecher.ruf), '  ·  ' + k.sprecher.codec + '  ·  ');
    const d = el('span', 'sprecher-dauer', dauer(k.sprecher.dauer_s, false));
    d.dataset.kanal = k.kanal;
    lage.append(d);
    sprecher.set(String(k.kanal), { dauer_s: k.sprecher.dauer_s, seit: performance.now() });
  } else {
    lage.classList.add('ruhig');
    lage.textContent = T.ruhig;
  }
  kasten.append(lage);

  // A table that scrolls sideways is reached with the keyboard, and named for the reader.
  const rolle = el('div', 'rolle');
  rolle.tabIndex = 0;
  rolle.setAttribute('role', 'region');
  rolle.setAttribute('aria-label', T.kanal + ' ' + k.kanal);
  const tabelle = el('table', 'stationen');
  const spalten = el('colgroup');
  spalten.append(...['ruf', 'art', 'info', 'seit'].map(name => el('col', name)));
  tabelle.append(spalten);
  const kopfreihe = el('tr');
  kopfzeile(kopfreihe, [[T.ruf], [T.art], [T.info, 'info'], [T.seit]]);
  tabelle.append(el('thead'));
  tabelle.tHead.append(kopfreihe);
  const rumpf = el('tbody');
  for (const s of k.gelistet) {
    const z = el('tr', 'station');
    const ruf = el('td', 'ruf', s.ruf);
    if (s.info) ruf.append(el('span', 'info-klein', s.info));
    z.append(ruf, el('td', 'art', s.art_name), el('td', 'info', s.info), el('td', 'zahl', uhrzeit(s.seit)));
    rumpf.append(z);
  }
  if (k.gelistet.length < k.stationen) {
    const z = el('tr');
    const zelle = el('td', 'matt', T.weitere(k.stationen - k.gelistet.length));
    zelle.colSpan = 4;
    z.append(zelle);
    rumpf.append(z);
  }
  tabelle.append(rumpf);
  rolle.append(tabelle);
  kasten.append(rolle);
  return kasten;
}

// Who starts talking goes to the polite live region, once per new talker, not at every status.
let angesagt = '';
function ansagen(kanaele) {
  const jetzt = kanaele.filter(k => k.sprecher).map(k => T.spricht_auf(k.sprecher.ruf, k.kanal)).join('. ');
  if (jetzt !== angesagt && jetzt) document.getElementById('ansage').textContent = jetzt;
  angesagt = jetzt;
}

function status_zeigen(s) {
  sprecher.clear();
  ansagen(s.kanaele);
  document.getElementById('unter').textContent = T.unter(s.stationen, s.sprechende_kanaele);
  document.getElementById('fuss').textContent = T.fuss(s.version);
  document.getElementById('keine').hidden = s.kanaele.length > 0;
  document.getElementById('kanaele').replaceChildren(...s.kanaele.map(kanal_bauen));
}

// On a phone channel, codec and origin go under the callsign instead of into columns.
function ruf_zelle(d) {
  const zelle = el('td', 'ruf', d.ruf);
  const mehr = T.kanal + ' ' + d.kanal + ' · ' + d.codec + (d.herkunft ? ' · ' + d.herkunft : '');
  zelle.append(el('span', 'info-klein', mehr));
  return zelle;
}

function zuletzt_zeigen(z) {
  const rumpf = document.querySelector('#zuletzt tbody');
  document.getElementById('nichts').hidden = z.durchgaenge.length > 0;
  rumpf.replaceChildren(...z.durchgaenge.map(d => {
    const zeile = el('tr', 'durchgang');
    const ende = T[d.ende] || d.ende;
    zeile.append(
      el('td', 'zahl', uhrzeit(d.zeit)),
      ruf_zelle(d),
      el('td', 'zahl breit', d.kanal),
      el('td', 'breit', d.codec),
      el('td', 'zahl', dauer(d.dauer_s, true)),
      el('td', d.ende, d.echo ? ende + ' · ' + T.echo : ende),
      el('td', 'matt breit', d.herkunft || T.hier));
    return zeile;
  }));
}

function laufen_lassen() {
  const jetzt = performance.now();
  for (const e of document.querySelectorAll('.sprecher-dauer')) {
    const s = sprecher.get(e.dataset.kanal);
    if (s) e.textContent = dauer(s.dauer_s + (jetzt - s.seit) / 1000, false);
  }
}

function verbindung(da) {
  const e = document.getElementById('verbindung');
  e.textContent = da ? T.verbunden : T.getrennt;
  e.className = 'lage ' + (da ? 'ruhig' : 'getrennt');
  document.body.dataset.verbunden = da ? 'ja' : 'nein';
}

// The browser comes back by itself after a lost stream; a stream that it gave up (an answer
// that is not an event stream, such as "too many") is opened anew a little later.
let quelle = null;
function verbinden() {
  quelle = new EventSource('/api/ereignisse');
  quelle.addEventListener('status', e => status_zeigen(JSON.parse(e.data)));
  quelle.addEventListener('zuletzt', e => zuletzt_zeigen(JSON.parse(e.data)));
  quelle.onopen = () => verbindung(true);
  quelle.onerror = () => {
    verbindung(false);
    if (quelle.readyState === EventSource.CLOSED) {
      quelle.close();
      setTimeout(verbinden, 3000);
    }
  };
}

document.documentElement.lang = SPRACHE;
document.getElementById('t-kanaele').textContent = T.kanaele;
document.getElementById('t-zuletzt').textContent = T.zuletzt;
document.getElementById('keine').textContent = T.keine;
document.getElementById('nichts').textContent = T.nichts;
kopfzeile(document.getElementById('zuletzt-kopf'),
  [[T.zeit], [T.ruf], [T.kanal, 'breit'], [T.codec, 'breit'], [T.dauer], [T.ende], [T.herkunft, 'breit']]);
verbindung(false);
setInterval(laufen_lassen, 250);
verbinden();
