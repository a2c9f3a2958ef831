'use strict';
// A machine's page: the programs of its folder, found by number or comment, and what waits for
// review, each with its difference from what it would replace and the buttons that release or
// reject it. Made of app.js's parts; every text goes in as text.

Object.assign(WORDS.en, {
  programs: 'Programs', find: 'Find a program (number or comment)', number: 'Number', comment: 'Comment',
  lastSent: 'Last sent', lastReceived: 'Last received', state: 'State', released: 'released', never: '-',
  waitingTitle: 'Waiting for review', noneWaiting: 'Nothing waits for review.', release: 'Release', reject: 'Reject',
  released_: 'Released.', rejected_: 'Rejected.', noPrograms: 'No programs.', shown: 'N of M programs shown.',
  newProgram: 'new: nothing released yet', noMachine: 'No such machine.',
});
Object.assign(WORDS.ja, {
  programs: 'プログラム', find: 'プログラムを検索（番号またはコメント）', number: '番号', comment: 'コメント',
  lastSent: '最終送信', lastReceived: '最終受信', state: '状態', released: '公開済み', never: '-',
  waitingTitle: '確認待ち', noneWaiting: '確認待ちはありません。', release: '公開', reject: '却下',
  released_: '公開しました。', rejected_: '却下しました。', noPrograms: 'プログラムがありません。', shown: 'M 件中 N 件を表示。',
  newProgram: '新規: 公開済みの版はありません', noMachine: 'その機械はありません。',
});

// What a version holds beside what it would replace, as the program page shows a difference.
async function waitingDiff(machine, p) {
  const api = '/api/programs/' + enc(machine) + '/' + enc(p.file);
  const waiting = '.review/' + p.file;
  if (p.released) {
    const answer = await getJson(api + '/diff?from=' + enc(p.file) + '&to=' + enc(waiting));
    return answer.lines;
  }
  const answer = await getJson(api + '?version=' + enc(waiting));
  return answer.text.replace(/\r?\n$/, '').split(/\r?\n/).map((text) => ({ op: '+', text }));
}

function waitingCard(machine, p, reload) {
  const review = '/api/review/' + enc(machine) + '/' + enc(p.number) + '/';
  const diff = el('pre', { class: 'diff', 'aria-label': p.file });
  const decide = (what, said) => el('button', { type: 'button', class: what, text: T(what), dataset: { needs: what, sure: 'yes' },
    onclick: async () => { if (await act(review + what)) { say(T(said)); reload(); } } });
  const card = el('section', { class: 'waiting', dataset: { program: p.number }, 'aria-label': T('waitingTitle') + ' ' + p.file },
    el('h3', {}, el('a', { href: '/programs/' + enc(machine) + '/' + enc(p.file), text: p.file }), p.comment ? ' (' + p.comment + ')' : ''),
    el('p', { text: localTime(p.waiting.modified) + ', ' + number(p.waiting.size) + ' ' + T('bytes') + (p.released ? '' : ' · ' + T('newProgram')) }),
    diff, el('div', { class: 'buttons' }, decide('release', 'released_'), decide('reject', 'rejected_')));
  waitingDiff(machine, p).then((lines) => diff.replaceChildren(...lines.map((l) =>
    el('div', { class: l.op === '+' ? 'add' : l.op === '-' ? 'del' : '', text: l.op + ' ' + l.text }))))
    .catch((err) => diff.replaceChildren(el('span', { class: 'error', text: err.message })));
  return card;
}

async function machinePage(main, machine) {
  document.title = machine + ' - KALD';
  const api = '/api/machines/' + enc(machine) + '/programs';
  const search = el('input', { type: 'search', id: 'program-search', autocomplete: 'off' });
  const body = el('tbody');
  const shown = el('p', { id: 'programs-shown' });
  const waitingList = el('div', { id: 'waiting' });
  main.append(el('h1', { text: machine }),
    el('h2', { text: T('waitingTitle') }), waitingList,
    el('h2', { text: T('programs') }),
    el('form', { class: 'search', role: 'search', onsubmit: (e) => e.preventDefault() },
      el('div', { class: 'field' }, el('label', { for: search.id, text: T('find') }), search)),
    el('div', { class: 'wide' }, el('table', { id: 'programs' },
      el('thead', {}, el('tr', {}, ['number', 'comment', 'size', 'modified', 'state', 'lastSent', 'lastReceived']
        .map((k) => el('th', { scope: 'col', class: 'col-' + k, text: T(k) })))), body)),
    shown);

  let all = null;  // every program of the folder, when one answer held them all
  const row = (p) => {
    const kept = p.released || p.waiting;
    return el('tr', { dataset: { program: p.number } },
      el('td', {}, el('a', { href: '/programs/' + enc(machine) + '/' + enc(p.file), text: p.number })),
      el('td', { class: 'comment', text: p.comment }),
      el('td', { class: 'number', text: number(kept.size) }),
      el('td', { class: 'col-started', text: localTime(kept.modified) }),
      el('td', { class: 'col-state', text: [p.released ? T('released') : '', p.waiting ? T('waiting') : ''].filter(Boolean).join(' · ') }),
      el('td', { class: 'col-started last-sent', text: p.lastSent ? localTime(p.lastSent) : T('never') }),
      el('td', { class: 'col-started last-received', text: p.lastReceived ? localTime(p.lastReceived) : T('never') }));
  };
  const show = (programs, matched) => {
    body.replaceChildren(...programs.map(row));
    shown.textContent = programs.length ? T('shown').replace('N', programs.length).replace('M', matched) : T('noPrograms');
  };
  // A folder's few hundred programs are searched here as they are typed; a larger one by the
  // server, which reads no more than each file's head for it.
  const matches = (p, q) => p.number.toLowerCase().includes(q) || p.comment.toLowerCase().includes(q);
  const find = async () => {
    const q = search.value.trim().toLowerCase();
    if (all) { const found = all.filter((p) => matches(p, q)); show(found, found.length); return; }
    try {
      const page = await getJson(api + '?limit=200&q=' + enc(q));
      show(page.programs, page.matched);
    } catch (err) { say(err.message); }
  };
  search.addEventListener('input', find);

  const load = async () => {
    let page;
    try {
      page = await getJson(api + '?limit=1000');
    } catch (err) {
      main.append(el('p', { class: 'error', text: err.status === 404 ? T('noMachine') : err.message }));
      return;
    }
    all = page.programs.length === page.matched ? page.programs : null;
    const waiting = all ? all.filter((p) => p.waiting) : (await getJson(api + '?waiting=yes&limit=1000').catch(() => ({ programs: [] }))).programs;
    waitingList.replaceChildren(...(waiting.length ? waiting.map((p) => waitingCard(machine, p, load))
      : [el('p', { class: 'none-waiting', text: T('noneWaiting') })]));
    if (all) find(); else show(page.programs, page.matched);
    showAllowed(main);
  };
  await load();
}
