// Boards made while signed out move into an account only when the user says so. A sign-in that
// finds such boards leaves an offer here; the claim dialog shows it.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { invoke } from "../../platform/bridge";
import { boardsController } from "../../frame/boards/controller";
import { failureText, plainServerText } from "./rules";
import { authStore, signedInUserId } from "./authStore";

export interface ClaimOffer {
  userId: string;
  email: string;
  boardCount: number;
}

export interface ClaimState {
  offer: ClaimOffer | null;
  isClaiming: boolean;
  error: string | null;
}

export const claimStore = createStore<ClaimState>()(() => ({ offer: null, isClaiming: false, error: null }));

export function useClaimStore<T>(selector: (s: ClaimState) => T): T {
  return useStore(claimStore, selector);
}

// Accounts that were told "Keep separate" in this page session are not asked again.
const declined = new Set<string>();

export function claimQuestion(offer: ClaimOffer): string {
  const boards = offer.boardCount === 1 ? "1 board" : `${offer.boardCount} boards`;
  return `Move ${boards} from this computer into ${offer.email}?`;
}

// Asks whether there is anything to offer the signed-in account; failures only mean no offer.
export async function offerLocalBoards(userId: string, email: string, logPrefix: string): Promise<void> {
  if (declined.has(userId)) return;
  try {
    const local = await invoke("check_local_boards");
    if (!local.hasLocalBoards && !local.hasPendingSyncOperations) return;
    if (signedInUserId() !== userId) return;
    claimStore.setState({ offer: { userId, email, boardCount: local.boardCount }, error: null });
  } catch (e) {
    console.error(logPrefix, e);
  }
}

// "Move boards": the back end is given only the signed-in account's id, and refuses any other.
export async function acceptClaim(): Promise<boolean> {
  const { offer, isClaiming } = claimStore.getState();
  const userId = signedInUserId();
  if (!offer || isClaiming) return false;
  if (userId !== offer.userId) {
    claimStore.setState({ offer: null });
    return false;
  }
  claimStore.setState({ isClaiming: true, error: null });
  try {
    await invoke("claim_local_boards", { userId });
    claimStore.setState({ offer: null, isClaiming: false });
    await boardsController.reloadBoardList("useDesktopAuth claim");
    return true;
  } catch (e) {
    console.error("[useDesktopAuth] Failed to claim local boards:", e);
    claimStore.setState({ isClaiming: false, error: plainServerText(failureText(e)) });
    return false;
  }
}

// "Keep separate": the boards stay where they are.
export function declineClaim(): void {
  const { offer } = claimStore.getState();
  if (offer) declined.add(offer.userId);
  claimStore.setState({ offer: null, error: null });
}

export function dropClaimOffer(): void {
  claimStore.setState({ offer: null, isClaiming: false, error: null });
}

// For tests: a fresh page session.
export function resetClaimSession(): void {
  declined.clear();
  dropClaimOffer();
}

// The offer belongs to the account it was made for; signing out or switching drops it.
authStore.subscribe((s) => {
  const offer = claimStore.getState().offer;
  if (offer && signedInUserId(s) !== offer.userId) dropClaimOffer();
});
