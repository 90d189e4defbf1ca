// The user's home folder, for showing paths under it as "~". The back end names it only through
// the skill folders it reads there, so it is learnt from those once and kept.
import { getSkillSources } from '../api/skills';
import { homeFromSkillSources } from '../lib/paths';

class Home {
  folder = $state<string | null>(null);
  private asked: Promise<void> | null = null;

  load(): Promise<void> {
    this.asked ??= getSkillSources().then(
      (sources) => void (this.folder = homeFromSkillSources(sources)),
      () => void (this.asked = null), // asked again next time; paths show whole meanwhile
    );
    return this.asked;
  }
}

export const home = new Home();
