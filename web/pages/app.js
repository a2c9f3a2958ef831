'use strict';
// The web view's pages: the lines (live, by server-sent events), the journal and a program.
// Plain DOM; every text goes in as text, never as markup.

const WORDS = {
  en: {
    skip: 'Skip to the content', lines: 'Lines', journal: 'Journal', tokenSet: 'Token: set (forget)', forget: 'forget',
    operator: 'operator', programmer: 'programmer', admin: 'admin', wrongToken: 'Wrong token', by: 'By',
    tokenNone: 'Token: not set', tokenAsk: 'The token of this server, needed to change anything:',
    ok: 'OK', cancel: 'Cancel', opening: 'opening', idle: 'idle', receiving: 'receiving', sending: 'sending',
    paused: 'paused', down: 'down', gone: 'gone: its server has ended', stale: 'not heard of for minutes', bytes: 'bytes', rate: 'B/s', left: 'left', pausedByDc3: 'paused by the NC (DC3)',
    pausedByCts: 'paused by the NC (CTS)', pausedByOperator: 'paused from here', forTime: 'for', retry: 'next try',
    queue: 'Queue', queueEmpty: 'nothing queued', pause: 'Pause', resume: 'Resume', cancelSend: 'Cancel the send',
    cancelQueued: 'Remove', queueFile: 'Program to queue', queueButton: 'Queue', machine: 'Machine', program: 'Program',
    direction: 'Direction', result: 'Result', since: 'From', until: 'Until', search: 'Search', any: 'any',
    send: 'send', receive: 'receive', release: 'release', reject: 'reject', done: 'done', error: 'error', cancelled: 'cancelled', interrupted: 'interrupted',
    unfinished: 'unfinished', started: 'Started', file: 'File', size: 'Bytes', older: 'Older rows',
    noRows: 'No transfers found.', sha256: 'SHA-256', versions: 'Versions', version: 'Version', modified: 'Modified',
    newest: 'newest', compare: 'Compare', diffFrom: 'older', diffTo: 'newer', sends: 'Sent to the machines',
    noSends: 'Not sent yet.', unknownVersion: 'no longer kept', show: 'Show', queued: 'Queued.', refused: 'Refused',
    noLines: 'No lines.', fromBlock: 'from', restartTitle: 'Restart from a block', restartBlock: 'Block (N1020)',
    restartShow: 'Show what goes first', restartConfirm: 'Send from this block', restartBroken: 'The last send broke off:', behind: 'The journal is behind: N rows of this server wait for its database.', queueAgain: 'Queue this version for the machine', connectionLost: 'The connection to the server is lost; trying again.', server: 'server',
    tokenWrong: 'Token: wrong (give it again)', cancelAsk: 'Cancel this send?', cancelYes: 'Yes, cancel it', cancelNo: 'No, go on',
    noProgram: 'This program is not in the machine\'s folder.', waiting: 'waiting for review',
    requestOf: 'request', nothing: 'nothing', answerTo: 'answer to X', theListing: 'the listing', notThere: 'X is not there',
    namesNoProgram: 'X names no program', cannotRead: 'X cannot be read',
  },
  ja: {
    skip: '本文へ', lines: '回線', journal: '記録', tokenSet: 'トークン: 設定済み（消去）', forget: '消去',
    operator: 'オペレータ', programmer: 'プログラマ', admin: '管理者', wrongToken: 'トークンが違います', by: '依頼者',
    tokenNone: 'トークン: 未設定', tokenAsk: '操作に必要な、このサーバのトークン:',
    ok: 'OK', cancel: '取消', opening: '接続中', idle: '待機中', receiving: '受信中', sending: '送信中',
    paused: '一時停止', down: '停止', gone: '終了: サーバが停止しました', stale: '数分間更新がありません', bytes: 'バイト', rate: 'B/秒', left: '残り', pausedByDc3: 'NC が停止中（DC3）',
    pausedByCts: 'NC が停止中（CTS）', pausedByOperator: 'ここから一時停止', forTime: '経過', retry: '次の再試行',
    queue: '送信待ち', queueEmpty: '送信待ちなし', pause: '一時停止', resume: '再開', cancelSend: '送信を中止',
    cancelQueued: '削除', queueFile: '送るプログラム', queueButton: '送信待ちに追加', machine: '機械', program: 'プログラム',
    direction: '方向', result: '結果', since: '開始', until: '終了', search: '検索', any: 'すべて',
    send: '送信', receive: '受信', release: '承認', reject: '却下', done: '完了', error: 'エラー', cancelled: '中止', interrupted: '中断',
    unfinished: '未完了', started: '開始', file: 'ファイル', size: 'バイト数', older: 'さらに古い記録',
    noRows: '該当する転送はありません。', sha256: 'SHA-256', versions: '版', version: '版', modified: '更新',
    newest: '最新', compare: '比較', diffFrom: '旧', diffTo: '新', sends: '機械への送信',
    noSends: 'まだ送信されていません。', unknownVersion: '保存されていない版', show: '表示', queued: '送信待ちに追加しました。',
    refused: '拒否されました', noLines: '回線がありません。', fromBlock: '開始', restartTitle: 'ブロックから再開',
    restartBlock: 'ブロック（N1020）', restartShow: '先頭に送る内容を表示', restartConfirm: 'このブロックから送信',
    restartBroken: '前回の送信は途中で終わりました:', behind: '記録が遅れています: このサーバの N 行がデータベースを待っています。', queueAgain: 'この版を機械の送信待ちに追加', connectionLost: 'サーバとの接続が切れました。再接続しています。', server: 'サーバ',
    tokenWrong: 'トークン: 違います（再入力）', cancelAsk: 'この送信を中止しますか?', cancelYes: '中止する', cancelNo: '続ける',
    noProgram: 'このプログラムは機械のフォルダにありません。', waiting: '確認待ち',
    requestOf: '要求', nothing: 'なし', answerTo: 'X への応答', theListing: '一覧', notThere: 'X はありません',
    namesNoProgram: 'X はプログラムを指していません', cannotRead: 'X を読めません',
  },
};
const LANG = WORDS[document.documentElement.lang] ? document.documentElement.lang : 'en';
const T = (key) => WORDS[LANG][key] ?? WORDS.en[key] ?? key;

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null) continue;
    if (key === 'text') node.textContent = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else if (key === 'dataset') Object.assign(node.dataset, value);
    else node.setAttribute(key, value);
  }
  for (const child of children.flat()) if (child !== null && child !== undefined) node.append(child);
  return node;
}

function say(text) {
  const status = document.getElementById('status');
  status.textContent = text;
  clearTimeout(say.timer);
  say.timer = setTimeout(() => { status.textContent = ''; }, 6000);
}

// The token lives in this tab's sessionStorage only: asked for once, gone with the tab.
const TOKEN_KEY = 'kald-token';
// Who the token names, as the server says (GET /api/me): their name, role and the actions
// they may take. Unknown until a token is given; until then every control shows, and the
// first use asks for the token.
let me = null;
// The last token given was refused: said so until another is given, not as if none had been.
let tokenWrong = false;
function showToken() {
  const button = document.getElementById('token-button');
  const set = sessionStorage.getItem(TOKEN_KEY);
  button.textContent = !set ? T(tokenWrong ? 'tokenWrong' : 'tokenNone') : me ? me.name + ' (' + T(me.role) + ') - ' + T('forget') : T('tokenSet');
  button.dataset.wrong = !set && tokenWrong ? 'yes' : 'no';
  button.dataset.role = set && me ? me.role : '';
  showAllowed(document);
}
// A control that needs an action the user may not take is not shown at all.
// One marked sure shows only once the server has said the user may take it.
function showAllowed(root) {
  for (const control of root.querySelectorAll('[data-needs]'))
    control.hidden = me ? !me.may.includes(control.dataset.needs) : control.dataset.sure === 'yes';
}
async function learnWho() {
  const token = sessionStorage.getItem(TOKEN_KEY);
  me = null;
  if (token) {
    const response = await fetch('/api/me', { headers: { Authorization: 'Bearer ' + token } }).catch(() => null);
    if (response && response.ok) { me = await response.json().catch(() => null); tokenWrong = false; }
    else if (response && response.status === 401) { sessionStorage.removeItem(TOKEN_KEY); tokenWrong = true; say(T('wrongToken')); }
  }
  showToken();
}
function askToken() {
  const dialog = document.getElementById('token-dialog');
  const input = document.getElementById('token-input');
  input.value = '';
  document.getElementById('token-wrong').hidden = !tokenWrong;
  return new Promise((resolve) => {
    const done = (value) => { dialog.close(); resolve(value); };
    document.getElementById('token-form').onsubmit = (e) => { e.preventDefault(); done(input.value); };
    document.getElementById('token-cancel').onclick = () => done(null);
    dialog.oncancel = () => resolve(null);
    dialog.showModal();
    input.focus();
  });
}

// An action: a POST with the token in a header, which no other site's form can send.
async function act(path, body) {
  let token = sessionStorage.getItem(TOKEN_KEY);
  for (let attempt = 0; attempt < 2; ++attempt) {
    if (!token) {
      token = await askToken();
      if (!token) return null;
      sessionStorage.setItem(TOKEN_KEY, token);
      await learnWho();
      if (!sessionStorage.getItem(TOKEN_KEY)) { token = null; continue; }
    }
    const response = await fetch(path, { method: 'POST', headers: { Authorization: 'Bearer ' + token }, body });
    if (response.status !== 401) {
      const answer = await response.json().catch(() => ({}));
      if (!response.ok) say(T('refused') + ': ' + (answer.error || response.status));
      return response.ok ? answer : null;
    }
    sessionStorage.removeItem(TOKEN_KEY);
    me = null;
    tokenWrong = true;
    showToken();
    token = null;
  }
  say(T('wrongToken'));
  return null;
}

async function getJson(path) {
  const response = await fetch(path, { headers: { Accept: 'application/json' } });
  const answer = await response.json().catch(() => ({}));
  if (!response.ok) throw Object.assign(new Error(answer.error || String(response.status)), { status: response.status });
  return answer;
}

// Times come from the server in UTC; a person reads them in the browser's own time.
function localTime(iso) {
  const d = new Date(iso);
  if (!iso || isNaN(d)) return iso || '';
  const p = (n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) + ' ' + p(d.getHours()) + ':' + p(d.getMinutes()) + ':' + p(d.getSeconds());
}

const seconds = (iso) => (Date.now() - Date.parse(iso)) / 1000;
function duration(s) {
  if (!isFinite(s) || s < 0) return '';
  s = Math.round(s);
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
  return (h ? h + ':' + String(m).padStart(2, '0') : m) + ':' + String(r).padStart(2, '0');
}
const number = (n) => Number(n).toLocaleString(LANG);
const enc = encodeURIComponent;

// A program of the machine's folder sent again from one of its blocks: the server answers what
// goes before the block (its restart lines and the state in force there), the person reads it,
// and only then confirms the send.
function restartForm(machine, program, id) {
  const api = '/api/lines/' + enc(machine) + '/';
  const query = (block) => '?program=' + enc(program) + '&from=' + enc(block);
  const block = el('input', { id: 'restart-block-' + id, class: 'restart-block', required: '', pattern: '[Nn]?[0-9]{1,9}', size: '8' });
  const preamble = el('pre', { class: 'restart-preamble', id: 'restart-preamble-' + id, hidden: '' });
  const confirm = el('button', { type: 'button', class: 'restart-confirm', id: 'restart-confirm-' + id, text: T('restartConfirm'), hidden: '' });
  let shown = null;
  block.addEventListener('input', () => { shown = null; preamble.hidden = confirm.hidden = true; });
  confirm.onclick = async () => {
    if (shown === null) return;
    const answer = await act(api + 'queue' + query(shown));
    if (answer) { say(T('queued')); shown = null; preamble.hidden = confirm.hidden = true; }
  };
  return el('form', { class: 'restart-form', 'aria-label': T('restartTitle') + ' ' + program, onsubmit: async (e) => {
    e.preventDefault();
    try {
      const answer = await getJson(api + 'restart' + query(block.value.trim()));
      shown = answer.from;
      preamble.textContent = answer.preamble.replace(/\r\n/g, '\n');
      preamble.hidden = confirm.hidden = false;
      confirm.focus();
    } catch (err) { say(T('refused') + ': ' + err.message); }
  } }, el('label', { for: block.id, text: T('restartBlock') }), ' ', block, ' ',
    el('button', { type: 'submit', class: 'restart-show', text: T('restartShow') }), preamble, confirm);
}

// ---- Lines ----

function lineDetail(line) {
  const parts = [];
  const elapsed = seconds(line.since);
  if (line.state === LINE.RECEIVING || line.state === LINE.SENDING || line.state === LINE.PAUSED) {
    let text = number(line.bytes) + ' ' + T('bytes');
    if (line.total) text += ' / ' + number(line.total) + ' (' + Math.floor((100 * line.bytes) / line.total) + ' %)';
    parts.push(el('div', { class: 'bytes', text }));
  }
  if (line.state === LINE.SENDING && elapsed > 0) {
    const rate = line.bytes / elapsed;
    let text = Math.round(rate) + ' ' + T('rate');
    if (line.total && rate > 0) text += ', ' + T('left') + ' ' + duration((line.total - line.bytes) / rate);
    parts.push(el('div', { class: 'rate', text }));
  }
  if (line.state === LINE.PAUSED) {
    const by = { [HOLDER.DC3]: 'pausedByDc3', [HOLDER.CTS]: 'pausedByCts', [HOLDER.OPERATOR]: 'pausedByOperator' }[line.pausedBy] || 'paused';
    parts.push(el('div', { class: 'paused-by', text: T(by) + ', ' + T('forTime') + ' ' + duration(elapsed) }));
  }
  if (line.state === LINE.DOWN) {
    parts.push(el('div', { class: 'reason error', text: line.reason }));
    if (line.retryAt) parts.push(el('div', { class: 'retry', text: T('retry') + ': ' + duration(Math.max(0, -seconds(line.retryAt))) }));
  }
  if (line.program || line.file) parts.push(el('div', { class: 'detail', text: [line.program, line.file].filter(Boolean).join(' ') }));
  return parts;
}

// A line's card is made once and then changed in place, part by part, so that a button the
// operator is about to press, or a file chosen to queue, stays under the hand while the bytes
// move.
// Another server's line is shown, not worked from here: its card has no form, and its id names
// its server, as two servers may each have a machine of one name.
const cardId = (line) => 'line-' + (line.here === false ? line.server + '/' + line.name : line.name);

function lineCard(line) {
  const name = line.name;
  const base = '/api/lines/' + enc(name) + '/';
  const file = el('input', { type: 'file', id: 'queue-file-' + name, class: 'queue-file' });
  const queueForm = el('form', { class: 'queue-form', onsubmit: async (e) => {
    e.preventDefault();
    const chosen = file.files[0];
    if (!chosen) return;
    const answer = await act(base + 'queue?name=' + enc(chosen.name), await chosen.arrayBuffer());
    if (answer) { say(T('queued')); file.value = ''; }
  } }, el('label', { for: file.id, text: T('queueFile') }), ' ', file, ' ', el('button', { type: 'submit', text: T('queueButton') }));
  queueForm.dataset.needs = 'queue';
  const bar = el('div');
  return el('section', { class: 'line', id: cardId(line), dataset: { line: cardId(line) }, 'aria-label': name },
    el('h2'), el('div', { class: 'state' }), el('div', { class: 'bar', 'aria-hidden': 'true', hidden: '' }, bar),
    el('div', { class: 'details' }), el('h3', { class: 'queue-title', text: T('queue') }), el('div', { class: 'queue-list' }),
    el('div', { class: 'buttons' }), el('div', { class: 'broken' }), ...(line.here === false ? [] : [queueForm]));
}

// A send under way is cancelled only once asked again: the button is within reach of the hand
// that pauses.
function cancelButton(base) {
  const ask = el('button', { type: 'button', class: 'cancel', text: T('cancelSend') });
  const sure = el('span', { class: 'cancel-ask', role: 'group', 'aria-label': T('cancelAsk'), hidden: '' }, T('cancelAsk') + ' ');
  const yes = el('button', { type: 'button', class: 'cancel-yes', text: T('cancelYes') });
  const no = el('button', { type: 'button', class: 'cancel-no', text: T('cancelNo') });
  sure.append(yes, ' ', no);
  ask.onclick = () => { ask.hidden = true; sure.hidden = false; no.focus(); };
  no.onclick = () => { sure.hidden = true; ask.hidden = false; ask.focus(); };
  yes.onclick = async () => { sure.hidden = true; ask.hidden = false; await act(base + 'cancel'); };
  // The role's control is the step as a whole: each update of the card shows or hides it,
  // never one half of the question.
  return el('span', { class: 'cancel-step', dataset: { needs: 'cancel' } }, ask, sure);
}

function showLine(card, line) {
  const base = '/api/lines/' + enc(line.name) + '/';
  const part = (cls) => card.querySelector(':scope > .' + cls);
  card.dataset.state = line.state;
  const title = line.name + (line.server ? ' (' + T('server') + ' ' + line.server + ')' : '');
  const heading = card.querySelector('h2');
  if (heading.textContent !== title)
    heading.replaceChildren(line.here === false ? title : el('a', { href: '/machines/' + enc(line.name), text: title }));
  // A line that only waits, with nothing queued, takes little room beside the busy ones.
  card.dataset.compact = line.state === LINE.IDLE && !line.queue.length ? 'yes' : 'no';
  card.dataset.stale = line.stale ? 'yes' : 'no';
  part('state').textContent = T(line.state) + (line.stale ? ' (' + T('stale') + ')' : '');
  const here = line.here !== false;
  part('bar').hidden = !line.total;
  if (line.total) part('bar').firstChild.style.width = Math.min(100, (100 * line.bytes) / line.total) + '%';
  part('details').replaceChildren(...lineDetail(line));
  // The buttons change only with the state, the queue's only with the queue.
  if (here && card.dataset.buttons !== line.state) {
    card.dataset.buttons = line.state;
    const buttons = [];
    if (line.state === LINE.SENDING) buttons.push(el('button', { type: 'button', class: 'pause', text: T('pause'), dataset: { needs: 'pause' }, onclick: () => act(base + 'pause') }));
    if (line.state === LINE.PAUSED) buttons.push(el('button', { type: 'button', class: 'resume', text: T('resume'), dataset: { needs: 'resume' }, onclick: () => act(base + 'resume') }));
    if (line.state === LINE.SENDING || line.state === LINE.PAUSED) buttons.push(cancelButton(base));
    const focused = part('buttons').contains(document.activeElement);
    part('buttons').replaceChildren(...buttons);
    if (focused) (part('buttons').firstChild || card.querySelector('.queue-file')).focus();
    if (line.state === LINE.IDLE) showBroken(part('broken'), line.name);
    else if (line.state !== LINE.PAUSED) part('broken').replaceChildren();
  }
  const queue = JSON.stringify(line.queue);
  if (card.dataset.queue !== queue) {
    card.dataset.queue = queue;
    part('queue-list').replaceChildren(line.queue.length
      ? el('ol', { class: 'queue', 'aria-label': T('queue') }, line.queue.map((item) => el('li', {}, item.name, ...(here ? [' ',
          el('button', { type: 'button', text: T('cancelQueued'), 'aria-label': T('cancelQueued') + ' ' + item.name, dataset: { needs: 'cancel' },
                         onclick: () => act(base + 'cancel?id=' + item.id) })] : []))))
      : el('p', { class: 'queue-empty', text: T('queueEmpty') }));
  }
  showAllowed(card);
}

// The line's last send, when it broke off, is offered to be restarted from a block of its
// program.
async function showBroken(place, machine) {
  try {
    const page = await getJson('/api/journal?machine=' + enc(machine) + '&direction=send&limit=1');
    const row = page.rows[0];
    const program = row && row.host_path ? row.host_path.split('/').pop() : '';
    const broken = row && row.result && row.result !== 'done' && program;
    place.replaceChildren(...(broken ? [el('p', { text: T('restartBroken') + ' ' + program + ' (' + T(row.result.split(' ')[0]) + ')' }),
      restartForm(machine, program, 'line-' + machine)] : []));
  } catch (e) { place.replaceChildren(); }
}

function renderLines(main, lines) {
  const list = main.querySelector('.lines') || main.appendChild(el('div', { class: 'lines' }));
  const wanted = new Set(lines.map(cardId));
  for (const card of [...list.querySelectorAll('.line')]) if (!wanted.has(card.dataset.line)) card.remove();
  list.querySelector(':scope > p')?.remove();
  if (!lines.length) { list.append(el('p', { text: T('noLines') })); return; }
  lines.forEach((line, index) => {
    let card = document.getElementById(cardId(line));
    if (!card) card = lineCard(line);
    if (list.children[index] !== card) list.insertBefore(card, list.children[index] || null);
    showLine(card, line);
  });
}

function linesPage(main) {
  main.append(el('h1', { text: T('lines') }));
  let lines = [];
  const source = new EventSource('/api/events');
  source.addEventListener('lines', (e) => { lines = JSON.parse(e.data); renderLines(main, lines); });
  source.onerror = () => say(T('connectionLost'));
  // Times shown as durations move on by themselves between the server's events.
  setInterval(() => {
    for (const line of lines) {
      if (![LINE.SENDING, LINE.PAUSED, LINE.DOWN].includes(line.state)) continue;
      const card = document.getElementById(cardId(line));
      if (card) card.querySelector(':scope > .details').replaceChildren(...lineDetail(line));
    }
  }, 1000);
}

// ---- Journal ----

// A row without a file (a request, an answer made up on the spot) names what it was, and
// is no program to open.
function programLink(row) {
  // A punch under way is named by its program once the number has come; the file it is
  // recorded in meanwhile is the station's own.
  if (row.direction === 'receive' && !row.result) return document.createTextNode(row.dos_name || T('receiving'));
  if (!row.host_path) return document.createTextNode(described(row.dos_name || ''));
  const path = row.host_path;
  const name = path.split('/').pop();
  // A copy queued from elsewhere is no program of the machine's folder.
  if (!row.machine || !name || path.includes('/.queued/')) return document.createTextNode(name || path);
  return el('a', { href: '/programs/' + enc(row.machine) + '/' + enc(name), text: name });
}

// A request's row and an answer's are named by the station as it logs them, in English; the
// page says them in its own language.
function described(text) {
  if (LANG === 'en') return text;
  return text
    .replace(/\brequest (O\d+):/g, (m, n) => T('requestOf') + ' ' + n + ':')
    .replace(/: nothing$/, ': ' + T('nothing'))
    .replace(/^answer to (\S+): /, (m, asked) => T('answerTo').replace('X', asked) + ': ')
    .replace(/: the listing$/, ': ' + T('theListing'))
    .replace(/: (O\d+) is not there$/, (m, n) => ': ' + T('notThere').replace('X', n))
    .replace(/: (PRG=\S+) names no program$/, (m, n) => ': ' + T('namesNoProgram').replace('X', n))
    .replace(/: (\S+) cannot be read$/, (m, n) => ': ' + T('cannotRead').replace('X', n));
}

function journalPage(main) {
  const params = new URLSearchParams(location.search);
  const field = (name, control) => el('div', { class: 'field' }, el('label', { for: 'q-' + name, text: T(name) }), control);
  const input = (name, type = 'text') => el('input', { id: 'q-' + name, name, type, value: params.get(name) || '' });
  const choice = (name, values) => {
    const select = el('select', { id: 'q-' + name, name }, el('option', { value: '', text: T('any') }),
      values.map((v) => el('option', { value: v, text: T(v) })));
    select.value = params.get(name) || '';
    return select;
  };
  const form = el('form', { class: 'search', role: 'search' },
    field('machine', input('machine')), field('program', input('program')),
    field('direction', choice('direction', ['send', 'receive', 'release', 'reject', 'pause', 'resume', 'cancel'])),
    field('result', choice('result', ['done', 'error', 'cancelled', 'interrupted', 'unfinished'])),
    field('since', input('since', 'date')), field('until', input('until', 'date')),
    el('button', { type: 'submit', text: T('search') }));
  const body = el('tbody');
  const table = el('div', { class: 'wide' }, el('table', { id: 'journal-table' },
    el('thead', {}, el('tr', {}, ['started', 'machine', 'direction', 'file', 'size', 'result', 'sha256', 'by'].map((k) => el('th', { scope: 'col', class: 'col-' + k, text: T(k) })))),
    body));
  const more = el('button', { type: 'button', id: 'journal-older', text: T('older'), hidden: '' });
  const empty = el('p', { id: 'journal-empty', text: T('noRows'), hidden: '' });
  main.append(el('h1', { text: T('journal') }), form, table, empty, more);

  // The journal's own query: "until" is the first moment not wanted, so a day typed in is
  // asked for as the start of the next.
  // The days are the browser's own, asked for as the UTC times they begin at.
  const query = new URLSearchParams();
  for (const [k, v] of params) if (v) query.set(k, v);
  for (const [k, after] of [['since', 0], ['until', 1]]) {
    if (!/^\d{4}-\d\d-\d\d$/.test(query.get(k) || '')) continue;
    const day = new Date(query.get(k) + 'T00:00:00');
    day.setDate(day.getDate() + after);
    query.set(k, day.toISOString());
  }
  const limit = 50;
  query.set('limit', limit);
  const behind = el('p', { id: 'journal-behind', class: 'error', hidden: '' });
  main.insertBefore(behind, table);
  async function load(offset) {
    query.set('offset', offset);
    try {
      const page = await getJson('/api/journal?' + query);
      behind.hidden = !page.waiting;
      behind.textContent = T('behind').replace('N', page.waiting);
      for (const row of page.rows) {
        body.append(el('tr', { dataset: { id: row.id } },
          el('td', { class: 'col-started', text: localTime(row.started) }),
          el('td', { text: (row.machine || '') + (row.server ? ' (' + row.server + ')' : '') }),
          el('td', { text: T(row.direction) }), el('td', {}, programLink(row)),
          el('td', { class: 'number', text: number(row.program_bytes) }),
          el('td', { text: T(row.result || 'unfinished') + (row.from_block ? ' · ' + T('fromBlock') + ' ' + row.from_block : '') }),
          el('td', { class: 'col-sha256' }, el('code', { text: (row.sha256 || '').slice(0, 12) })),
          el('td', { class: 'by', text: row.by || '' })));
      }
      empty.hidden = body.children.length > 0;
      more.hidden = page.rows.length < limit;
      more.onclick = () => load(offset + page.rows.length);
    } catch (e) {
      say(e.message);
    }
  }
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const next = new URLSearchParams();
    for (const [k, v] of new FormData(form)) if (v) next.set(k, v);
    location.search = next.toString();
  });
  load(0);
}

// ---- Program ----

async function programPage(main, machine, name) {
  const params = new URLSearchParams(location.search);
  const version = params.get('version');
  const api = '/api/programs/' + enc(machine) + '/' + enc(name);
  main.append(el('h1', { text: machine + ' / ' + name }));
  let program;
  try {
    program = await getJson(api + (version ? '?version=' + enc(version) : ''));
  } catch (e) {
    main.append(el('p', { class: 'error', text: e.status === 404 ? T('noProgram') : e.message }));
    return;
  }
  const here = (file) => '/programs/' + enc(machine) + '/' + enc(name) + (file && file !== name ? '?version=' + enc(file) : '');
  // This version, byte for byte as the folder keeps it, queued again for its machine.
  const again = el('button', { type: 'button', id: 'queue-again', text: T('queueAgain'), dataset: { needs: 'queue' }, onclick: async () => {
    const response = await fetch(api + '/raw?version=' + enc(program.file));
    if (!response.ok) { say(T('refused') + ': ' + response.status); return; }
    const answer = await act('/api/lines/' + enc(machine) + '/queue?name=' + enc(name), await response.arrayBuffer());
    if (answer) say(T('queued'));
  } });
  main.append(
    el('p', {}, T('version') + ': ', el('span', { id: 'program-file', text: program.file }), ', ' + number(program.size) + ' ' + T('bytes')),
    el('div', { class: 'buttons' }, ...(program.versions.find((v) => v.file === program.file)?.waiting ? [] : [again])),
    ...(version ? [] : [el('h2', { text: T('restartTitle') }), restartForm(machine, name, 'program')]),
    el('p', {}, T('sha256') + ': ', el('code', { class: 'hash', id: 'program-sha256', text: program.sha256 })),
    el('pre', { id: 'program-text', tabindex: '0', 'aria-label': name, text: program.text }));
  showAllowed(main);

  const from = el('select', { id: 'diff-from', 'aria-label': T('diffFrom') }), to = el('select', { id: 'diff-to', 'aria-label': T('diffTo') });
  const labelOf = (v) => v.waiting ? name + ' (' + T('waiting') + ')' : v.number ? v.file : v.file + ' (' + T('newest') + ')';
  program.versions.forEach((v) => {
    const label = labelOf(v);
    from.append(el('option', { value: v.file, text: label }));
    to.append(el('option', { value: v.file, text: label }));
  });
  // What waits is compared with what it would replace; else the newest with the one before.
  const waiting = program.versions.find((v) => v.waiting);
  if (waiting && !program.versions[0].waiting) { from.value = program.versions[0].file; to.value = waiting.file; }
  else if (program.versions.length > 1) from.value = program.versions[1].file;
  const diff = el('pre', { class: 'diff', id: 'diff', hidden: '' });
  main.append(el('h2', { text: T('versions') }), el('div', { class: 'wide' }, el('table', { id: 'versions' },
    el('thead', {}, el('tr', {}, [T('version'), T('modified'), T('size'), T('sha256')].map((t) => el('th', { scope: 'col', text: t })))),
    el('tbody', {}, program.versions.map((v) => el('tr', { dataset: { waiting: v.waiting ? 'yes' : 'no' } },
      el('td', {}, el('a', { href: here(v.file), text: labelOf(v) })),
      el('td', { class: 'col-started', text: localTime(v.modified) }), el('td', { class: 'number', text: number(v.size) }),
      el('td', {}, el('code', { class: 'hash', text: v.sha256.slice(0, 16) }))))))));
  if (program.versions.length > 1) {
    main.append(el('form', { class: 'buttons', onsubmit: async (e) => {
      e.preventDefault();
      try {
        const answer = await getJson(api + '/diff?from=' + enc(from.value) + '&to=' + enc(to.value));
        diff.replaceChildren(...answer.lines.map((l) => el('div', { class: l.op === '+' ? 'add' : l.op === '-' ? 'del' : '', text: l.op + ' ' + l.text })));
        diff.hidden = false;
      } catch (err) { say(err.message); }
    } }, from, to, el('button', { type: 'submit', text: T('compare') })), diff);
  }
  main.append(el('h2', { text: T('sends') }));
  if (!program.sends.length) {
    main.append(el('p', { text: T('noSends') }));
  } else {
    main.append(el('div', { class: 'wide' }, el('table', { id: 'sends' },
      el('thead', {}, el('tr', {}, [T('started'), T('machine'), T('version'), T('result')].map((t) => el('th', { scope: 'col', text: t })))),
      el('tbody', {}, program.sends.map((s) => el('tr', {},
        el('td', { class: 'col-started', text: localTime(s.started) }), el('td', { text: (s.machine || '') + (s.server ? ' (' + s.server + ')' : '') }),
        el('td', {}, s.version ? el('a', { href: here(s.version), text: s.version }) : el('span', { text: T('unknownVersion') + ' ' + s.sha256.slice(0, 12) })),
        el('td', { text: T(s.result || 'unfinished') })))))));
  }
}

// ---- Start ----

document.addEventListener('DOMContentLoaded', () => {
  for (const node of document.querySelectorAll('[data-text]')) node.textContent = T(node.dataset.text);
  learnWho();
  document.getElementById('token-button').addEventListener('click', async () => {
    if (sessionStorage.getItem(TOKEN_KEY)) sessionStorage.removeItem(TOKEN_KEY);
    else { const token = await askToken(); if (token) sessionStorage.setItem(TOKEN_KEY, token); }
    await learnWho();
  });
  const main = document.getElementById('main');
  const path = location.pathname;
  const program = path.match(/^\/programs\/([^/]+)\/([^/]+)$/);
  const machine = path.match(/^\/machines\/([^/]+)$/);
  if (machine) {
    machinePage(main, decodeURIComponent(machine[1]));
  } else if (program) {
    programPage(main, decodeURIComponent(program[1]), decodeURIComponent(program[2]));
  } else if (path === '/journal') {
    document.getElementById('nav-journal').setAttribute('aria-current', 'page');
    document.title = T('journal') + ' - KALD';
    journalPage(main);
  } else {
    document.getElementById('nav-lines').setAttribute('aria-current', 'page');
    document.title = T('lines') + ' - KALD';
    linesPage(main);
  }
});
