// The hosts' plug-ins are commands like any other; these helpers only fix their names and
// argument shapes.

import { invoke } from './bridge';
import type {
  AskDialogOptions,
  MessageDialogOptions,
  NotificationPermissionState,
  OpenDialogOptions,
  SaveDialogOptions,
  UpdateInfo,
  UpdateStatus,
} from './commandMap';

/** The chosen path, the chosen paths when `multiple` is set, or null when cancelled. */
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke('plugin:dialog|open', { ...options });
}

/** The chosen path, or null when cancelled. */
export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke('plugin:dialog|save', { ...options });
}

export async function messageDialog(
  message: string,
  options: MessageDialogOptions = {},
): Promise<void> {
  await invoke('plugin:dialog|message', { message, ...options });
}

/** A yes / no question; true for yes. */
export function askDialog(message: string, options: AskDialogOptions = {}): Promise<boolean> {
  return invoke('plugin:dialog|ask', { message, ...options });
}

/** An ok / cancel question; true for ok. */
export function confirmDialog(message: string, options: AskDialogOptions = {}): Promise<boolean> {
  return invoke('plugin:dialog|confirm', { message, ...options });
}

export function isPermissionGranted(): Promise<boolean> {
  return invoke('plugin:notification|is_permission_granted');
}

export function requestPermission(): Promise<NotificationPermissionState> {
  return invoke('plugin:notification|request_permission');
}

/** Opens a received file (inside the downloads directory) with its default application. */
export async function openPath(path: string): Promise<void> {
  await invoke('plugin:opener|open_path', { path });
}

/** Shows a received file (inside the downloads directory) in its folder. */
export async function revealPath(path: string): Promise<void> {
  await invoke('plugin:opener|reveal_path', { path });
}

/** Ends the application with `code`. */
export async function exitApp(code = 0): Promise<void> {
  await invoke('plugin:process|exit', { code });
}

/** Restarts the application. */
export async function relaunch(): Promise<void> {
  await invoke('plugin:process|restart');
}

export interface AvailableUpdate extends UpdateInfo {
  /** Downloads the release, verifies its signature and installs it. */
  downloadAndInstall(): Promise<void>;
}

/** Asks the updater for a newer release; null when the running version is current. */
export async function checkForUpdate(): Promise<AvailableUpdate | null> {
  const info = await invoke('plugin:updater|check');
  if (!info) return null;
  return {
    ...info,
    downloadAndInstall: async () => {
      await invoke('plugin:updater|download_and_install', { version: info.version });
    },
  };
}

/** How far the running download and installation is. */
export function updateStatus(): Promise<UpdateStatus> {
  return invoke('plugin:updater|status');
}
